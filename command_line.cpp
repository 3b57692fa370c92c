// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

#include "host/log/adif.h"
#include "idminder_version.h"

namespace idm::host {

namespace {

constexpr std::string_view PROGRAM = "idminder";

// Long-only options start at 256, above every character code, so their values cannot collide with
// 'h', 'V', 'm', ':' or '?' in the switch on getopt_long's result.
enum : int { OPT_NO_NOTIFY = 256, OPT_RIG, OPT_LOG, OPT_BAND, OPT_MODE };

// With optional_argument, --rig takes a value only after '='. In "--rig HOST" the HOST is left
// over as an operand and ends in "unexpected argument". The all-null entry marks the end of the
// table for getopt_long.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"minutes", required_argument, nullptr, 'm'},
    {"no-notify", no_argument, nullptr, OPT_NO_NOTIFY},
    {"rig", optional_argument, nullptr, OPT_RIG},
    {"log", required_argument, nullptr, OPT_LOG},
    {"band", required_argument, nullptr, OPT_BAND},
    {"mode", required_argument, nullptr, OPT_MODE},
    {nullptr, 0, nullptr, 0},
};

// Builds a fresh result, so options parsed before the error are dropped and the caller sees
// defaults next to the message.
CommandLine failure(const std::string& what) {
  CommandLine result;
  result.action = CommandLine::Action::Fail;
  result.text = std::string(PROGRAM) + ": " + what + " (see '" + std::string(PROGRAM) + " --help')\n";
  return result;
}

// A whole number from MIN_MINUTES to MAX_MINUTES, digits only.
bool parse_minutes(std::string_view text, int& minutes) {
  // The digit check comes first because from_chars alone would accept a minus sign. Leading zeros
  // pass: "010" is 10.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too long for an int is reported as an error here; minutes is written only after the
  // range check too.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < MIN_MINUTES || value > MAX_MINUTES) return false;
  minutes = value;
  return true;
}

// An ADIF mode name: letters, digits and '-', upper-cased.
bool parse_mode(std::string_view text, std::string& mode) {
  if (text.empty() || text.size() > 20) return false;
  std::string up;
  for (char c : text) {
    // Plain ASCII arithmetic, so the result does not depend on the locale: "ft8" becomes "FT8".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    up += c;
  }
  mode = up;
  return true;
}

// The option as the user wrote it, for the message: "--minut" or "-x".
std::string written_option(char* const argv[], int index) {
  std::string_view arg = argv[index];
  // Drops the value of a long option, so "--minut=5" is quoted as "--minut". Short options are
  // left whole.
  if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos)
    arg = arg.substr(0, eq);
  return std::string(arg);
}

}  // namespace

// The limits, the default and the exit codes are spelled out by hand here, so a change to
// MIN_MINUTES, MAX_MINUTES or the default in ProgramOptions must be repeated in this text. For N =
// 10 a count is 10*60-30 = 570 seconds.
std::string usage_text() {
  return "Usage: idminder [OPTION]...\n"
         "A full-screen station identification timer for radio amateurs: it asks for\n"
         "the call signs and the other operator's name, counts down to the next ID and\n"
         "alerts with \"ID NOW\", two-pitch tones, the terminal's bell, a desktop\n"
         "notification and the window title.\n"
         "\n"
         "  -m, --minutes=N   the ID interval in minutes, 1 to 99 (default 10); each\n"
         "                    count is N*60-30 seconds\n"
         "      --no-notify   no bell, desktop notification or window title: the\n"
         "                    screen and sound alone\n"
         "      --rig[=HOST:PORT]  follow the transmitter through Hamlib's rigctld\n"
         "                    (default 127.0.0.1:4532): each count waits for a\n"
         "                    transmission to begin; only reads are ever sent\n"
         "      --log=FILE    append the contact to FILE as an ADIF record at the end\n"
         "      --band=BAND   the band for the log, such as 20M (default: from the rig)\n"
         "      --mode=MODE   the mode for the log, such as SSB (default: from the rig)\n"
         "  -h, --help        show this help and exit\n"
         "  -V, --version     show the version and exit\n"
         "\n"
         "F1 ends the program; see 'man idminder'.\n"
         "\n"
         "Exit status:\n"
         "  0         the program ended itself: F1, *Break*, a run-time error\n"
         "  1         standard output could no longer be written, or too few\n"
         "            file descriptors to run\n"
         "  2         a bad command line, a log that cannot be opened, a rig host\n"
         "            that cannot be found\n"
         "  128+N     signal N ended it (143 for SIGTERM, 129 for SIGHUP)\n";
}

std::string version_text() {
  return std::string(PROGRAM) + " " + IDMINDER_VERSION + "\n";
}

// Scans all options first, then checks for operands, then picks the action. Each error returns at
// once through failure, so the first one found is the one reported.
CommandLine parse_command_line(int argc, char* const argv[]) {
  CommandLine result;
  bool help = false, version = false;
  optind = 0;  // a fresh scan each call (glibc)
  opterr = 0;  // the messages are ours
  for (;;) {
    // Remembers which argument is about to be read, for the error messages. optind is still 0
    // before the first call, when scanning begins at argument 1.
    const int before = optind == 0 ? 1 : optind;
    // The '+' stops the scan at the first operand, and the ':' after it makes a missing value come
    // back as ':' instead of '?'.
    const int c = getopt_long(argc, argv, "+:hVm:", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    // getopt_long has moved past the option (and its separate value).
    const int at = before < argc ? before : argc - 1;
    switch (c) {
      // Help and version are only noted here, so a bad option later on the line still fails.
      case 'h': help = true; break;
      case 'V': version = true; break;
      case OPT_NO_NOTIFY: result.options.notify = false; break;
      // An empty string means "follow the rig at the default address", while an unset optional
      // means "no rig".
      case OPT_RIG: result.options.rig = optarg != nullptr ? optarg : ""; break;
      case OPT_LOG:
        // An empty name has to be refused, because an empty log string means "no log" in the
        // checks below.
        if (*optarg == '\0') return failure("option '--log' needs a file name");
        result.options.log = optarg;
        break;
      case OPT_BAND:
        // Stores the name that known_band returns, not the text as typed.
        if (const auto band = adif::known_band(optarg))
          result.options.band = *band;
        else
          return failure("invalid band '" + std::string(optarg) + "': an ADIF band such as 20M or 70CM");
        break;
      case OPT_MODE:
        if (!parse_mode(optarg, result.options.mode))
          return failure("invalid mode '" + std::string(optarg) + "': an ADIF mode such as SSB, CW or FT8");
        break;
      case 'm':
        if (!parse_minutes(optarg, result.options.minutes))
          return failure("invalid number of minutes '" + std::string(optarg) +
                         "': a whole number from 1 to 99");
        break;
      // For a long option optopt holds its table value, which may be 256 or more and is no
      // character, so the name is taken from argv instead.
      case ':': {
        const bool long_form = std::string_view(argv[at]).starts_with("--");
        return failure(
            "option '" +
            (long_form ? written_option(argv, at) : "-" + std::string(1, static_cast<char>(optopt))) +
            "' needs a value");
      }
      default: {
        const std::string_view arg = argv[at];
        // getopt_long sets optopt to the option's value when a known option was given a value it
        // does not take, and to 0 for an unknown or ambiguous name. So "--help=x" ends here and
        // "--nosuch=1" in the next case.
        if (arg.starts_with("--") && optopt != 0 && arg.find('=') != std::string_view::npos)
          return failure("option '" + written_option(argv, at) + "' takes no value");
        if (arg.starts_with("--")) return failure("unknown option '" + written_option(argv, at) + "'");
        return failure("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
      }
    }
  }
  // Scanning stopped at optind; anything from there on is an operand, and the program takes none.
  if (optind < argc) return failure("unexpected argument '" + std::string(argv[optind]) + "'");
  // Help wins over version, and both skip the checks on how the log options combine.
  if (help) {
    result.action = CommandLine::Action::Help;
    result.text = usage_text();
  } else if (version) {
    result.action = CommandLine::Action::Version;
    result.text = version_text();
  } else {
    const ProgramOptions& o = result.options;
    if (o.log.empty() && (!o.band.empty() || !o.mode.empty()))
      return failure("--band and --mode are for the log: add --log=FILE");
    // With --rig the band and mode may be left out. Without it both are needed: "--log=a.adi
    // --band=20M" fails for want of a mode.
    if (!o.log.empty() && !o.rig && (o.band.empty() || o.mode.empty()))
      return failure("a log needs the band and the mode: add --rig, or both --band and --mode");
  }
  return result;
}

// The arguments include the program's name at index 0. They are copied because getopt_long wants
// writable pointers, and the copy must not change once those are taken. The closing null is not
// counted in argc.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(copy.size()), argv.data());
}

}  // namespace idm::host
