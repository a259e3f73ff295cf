/*
 * Holds the program's help text as raw string literals and prints it on standard output.
 * print_usage writes the usage line, then the blocks in a fixed order: general encoding and
 * logging options, cache and output options, pictures, playlists and output format. Each block
 * ends in its own newline, and print_usage adds std::endl after it, so an empty line separates the
 * blocks. The startup code calls it after a settings or option failure, once its report has gone
 * to the error stream.
 */
#include "app/usage.h"

#include <iostream>

// Begins with an empty line so that a blank line follows the usage line.
const std::string_view option_help = R"usage(
Mount IN_DIR on OUT_DIR, converting FLAC/Ogg Vorbis files to MP3 upon access.

Encoding options:
    -b RATE, -obitrate=RATE
                           encoding bitrate: Acceptable values for RATE
                           include 96, 112, 128, 160, 192, 224, 256, and
                           320; 128 is the default
    --gainmode=<0,1,2>, -ogainmode=<0,1,2>
                           what to do with ReplayGain tags:
                           0 - ignore, 1 - prefer album gain (default),
                           2 - prefer track gain
    --gainref=REF, -ogainref=REF
                           reference value to use for ReplayGain in
                           decibels: defaults to 89 dB
    --log_format=FORMAT, -olog_format=FORMAT
                           format string to use for log messages. The following
                           tokens in the string will be substituted as
                           indicated:
                             %I - thread ID
                             %L - log level
                             %M - log message
                             %T - time, formatted as YYYY-MM-DD HH:MM:SS
                           default: [%T] tid=%I %L: %M
    --log_maxlevel=LEVEL, -olog_maxlevel=LEVEL
                           maximum level of messages to log, either ERROR,
                           INFO, or DEBUG. Defaults to INFO, and always set
                           to DEBUG in debug mode. Note that the other log
                           flags must also be set to enable logging
    --log_stderr, -olog_stderr
                           enable outputting logging messages to stderr.
                           Enabled in debug mode.
    --log_syslog, -olog_syslog
                           enable outputting logging messages to syslog
    --logfile=FILE, -ologfile=FILE
                           file to output log messages to. By default, no
                           file will be written.
    --quality=<0..9>, -oquality=<0..9>
                           encoding quality: 0 is slowest, 9 is fastest;
                           5 is the default
    --statcachesize=SIZE, -ostatcachesize=SIZE
                           Set the number of entries for the file stats
                           cache.  Necessary for decent performance when
                           VBR is enabled.  Each entry takes 100-200 bytes.
    --vbr, -ovbr           Use variable bit rate encoding.  When set, the
                           bit rate set with '-b' sets the maximum bit rate.
                           Performance will be terrible unless the
                           statcachesize is enabled.

General options:
    -h, --help             display this help and exit
    -V, --version          output version information and exit
)usage";

// Starts right after the delimiter's opening parenthesis, with no leading newline. The empty line
// above its heading comes from option_help's closing newline plus the std::endl that print_usage
// writes after it.
const std::string_view extended_option_help = R"usage(Cache options:
    --attrcachesize=N, -oattrcachesize=N
                           number of transcoded files whose attributes are
                           remembered in memory; 50000 is the default and
                           0 turns the cache off
    --cachedir=DIR, -ocachedir=DIR
                           keep what olvex learns (exact sizes, and the
                           encoded files) in DIR, so that it survives a
                           remount. DIR is created if missing
    --cachesize=SIZE, -ocachesize=SIZE
                           most bytes of encoded files kept in DIR, with an
                           optional K, M or G suffix; 1G is the default

Output options:
    --id3v2_version=<3,4>, -oid3v2_version=<3,4>
                           version of the ID3v2 tag: 4 (default), or 3 for
                           devices that read only ID3v2.3
    --covers=MODE, -ocovers=MODE
                           cover pictures: embedded (default) copies the
                           source's own; folder also takes cover.jpg and
                           the like beside a source without one; none
                           writes no pictures
    --gapless=on|off, -ogapless=on|off
                           begin every CBR file with an information frame
                           that tells players the encoder's delay and
                           padding, so that albums play without gaps; on
                           is the default
    --cuesheets=on|off, -ocuesheets=on|off
                           list an album image that has a CUE sheet (beside
                           it or inside it) as one MP3 per track; on is the
                           default

Speed options:
    --segments=on|off, -osegments=on|off
                           encode CBR files in independent segments, so
                           that a read far into a file encodes only what it
                           needs and one file uses every core; on is the
                           default
    --threads=N, -othreads=N
                           most encoders running at once, over all files;
                           the number of online cores is the default
    --readahead=SECONDS, -oreadahead=SECONDS
                           seconds of audio encoded ahead of a file that is
                           read forward; 60 is the default
)usage";

// Starts at its heading with no leading newline, like extended_option_help. The text's "0
// (default)" and the startup check, which refuses a cover_size above 65535, bound the values that
// reach the picture code.
const std::string_view picture_option_help = R"usage(Picture options:
    --cover_size=N, -ocover_size=N
                           make every cover picture a baseline JPEG that
                           fits N x N pixels, for car stereos, older phones
                           and players that show no progressive JPEG, PNG
                           or large picture; 500 suits most car stereos,
                           800 to 1000 phones. 0 (default) keeps pictures
                           as they are
)usage";

// Starts at its heading, so print_usage's std::endl after picture_option_help supplies the one
// empty line before it.
const std::string_view playlist_option_help = R"usage(Playlist options:
    --playlists=on|off, -oplaylists=on|off
                           show .m3u, .m3u8, .pls and .xspf playlists with
                           their entries renamed to the files the mirror
                           shows (an album image listed as tracks becomes
                           its tracks); off passes them through unchanged;
                           on is the default
)usage";

// The quality mapping is 10 - quality: quality 5 (the default) gives complexity 5, and quality 9
// gives complexity 1. The startup check rejects quality 10 and above, and its unsigned comparison
// also catches negatives, so complexity stays within 1 to 10.
const std::string_view format_option_help = R"usage(Output format options:
    --desttype=mp3|opus, -odesttype=mp3|opus
                           the type of every converted file: mp3 (the
                           default) or opus (Ogg Opus at a constant
                           bitrate). With opus, -b is the Opus bitrate in
                           kbit/s, 6 to 510 (128 is the default);
                           --quality sets the encoder's complexity as
                           10 - quality (0 is complexity 10, the slowest
                           and best; 9 is complexity 1); --vbr is refused
)usage";

// program_name is the argv[0] that run_startup hands through mount. A null pointer streamed to
// std::cout is undefined behaviour, so callers pass a real string.
void print_usage(const char* program_name) {
  // std::endl flushes, so the usage line appears before any later output even when standard output
  // is a pipe.
  std::cout << "Usage: " << program_name << " [OPTION]... IN_DIR OUT_DIR" << std::endl;
  // option_help opens with a newline, which puts an empty line between the usage line and "Mount
  // IN_DIR ...". Its closing newline plus this std::endl leave one more empty line before the next
  // block.
  std::cout << option_help << std::endl;
  std::cout << extended_option_help << std::endl;
  std::cout << picture_option_help << std::endl;
  std::cout << playlist_option_help << std::endl;
  // The last block also gets the trailing std::endl, so the help ends with one empty line after
  // the format options.
  std::cout << format_option_help << std::endl;
}
