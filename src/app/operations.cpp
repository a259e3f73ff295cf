#include "app/operations.h"

#include "fs/handlers.h"
#include "fs/request_loop.h"

namespace {

// A handler that may wait (for an encoding, a listing, the disk) or work for long lets another
// thread read the requests that come meanwhile. getattr decides for itself: a walk's stats are
// mostly answered at once.
template <auto handler>
struct HandingOff;
template <typename... Args, int (*handler)(Args...)>
struct HandingOff<handler> {
  static int call(Args... args) {
    hand_off_reading();
    return handler(args...);
  }
};

// Only reading operations are provided; with every writing member left empty
// the FUSE library refuses all changes to the mirror.
fuse_operations reading_operations() {
  fuse_operations table = {};
  table.getattr = Handlers::getattr;
  table.readlink = HandingOff<Handlers::readlink>::call;
  table.open = HandingOff<Handlers::open>::call;
  table.read = HandingOff<Handlers::read>::call;
  table.statfs = HandingOff<Handlers::statfs>::call;
  table.release = HandingOff<Handlers::release>::call;
  table.readdir = HandingOff<Handlers::readdir>::call;
  table.init = Handlers::init;
  table.destroy = Handlers::destroy;
  return table;
}

}  // namespace

const fuse_operations operations_table = reading_operations();
