// orvanel-publish: the operator's command line for the update server.
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "publish/publisher.h"
#include "publish/signing.h"

namespace {

// One subcommand: the texts that usage and help print, and the names it accepts. Options take a
// value, while flags are stored with an empty one.
struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;  // one line of the usage's list
  const char* help;
  std::vector<std::string> options;  // each takes a value
  std::vector<std::string> flags;
};

// The order here sets the order of the usage lines. Keygen must stay last and alone among the
// commands that main does not test by name, because main treats any other command as keygen.
const Command kCommands[] = {
    {"add", "add SERVER_DIR VERSION BUILD_DIR [--new] [--since DIR]\n"
            "                           [--exclude PATTERN]... [--key SECRET_KEY_FILE\n"
            "                           [--expires-in DAYS] [--new-key]\n"
            "                           [--level N | --no-deltas] [--segment-size KIB]]",
     "publishes a build as the next version",
     "copies the files of BUILD_DIR that are new, or differ from the newest copy the\n"
     "server holds, to SERVER_DIR/VERSION/NAME.ini, then appends the version to\n"
     "SERVER_DIR/patch.ini, which it replaces in one step. VERSION is four numbers\n"
     "such as 1.0.0.7, newer than the last one published. Every file the launcher\n"
     "could not install is listed with what to do, and then nothing is written.\n"
     "It lists installed files the build no longer has (they stay on players' disks).\n"
     "  --new             SERVER_DIR has no patch.ini yet: start a new server there\n"
     "  --exclude PATTERN leave out build paths that match (a shell pattern on the\n"
     "                    path, a folder or a name); may be given more than once\n"
     "  --since DIR       warns when DIR is not the build the server holds\n"
     "  --key FILE        signs patch.hashes (the size and SHA-256 of every file,\n"
     "                    always written) with this minisign secret key\n"
     "  --expires-in DAYS the signature expires that many days on\n"
     "  --new-key         sign with --key although the server is signed with another\n"
     "                    key (ship launchers that trust the new key first)\n"
     "  --level N         the zstd level of the patches and compressed copies that\n"
     "                    a signed version also gets (default 3)\n"
     "  --no-deltas       a signed version without patches and compressed copies\n"
     "  --segment-size KIB patch every file longer than this in segments of this\n"
     "                    size (64 to 262144); without it only a file that with\n"
     "                    its previous copy passes 768 MiB is, in 32 MiB segments\n",
     {"--since", "--key", "--expires-in", "--exclude", "--level", "--segment-size"},
     {"--new", "--new-key", "--no-deltas"}},
    {"check", "check SERVER_DIR [--public-key PUBLIC_KEY_FILE]\n"
              "                           [--url BASE_URL]",
     "reads the server as every launcher would, and reports each problem",
     "reads SERVER_DIR/patch.ini with the launcher's parser, as launchers at every\n"
     "published version would, and looks for every file it names, that the web\n"
     "server can read it, and that patch.hashes matches it.\n"
     "  --public-key FILE checks the signature of patch.hashes with this key\n"
     "  --url BASE_URL    also fetches the manifest and every file over HTTP, as a\n"
     "                    launcher would, and reports each failure with its status\n",
     {"--public-key", "--url"}, {}},
    {"retract", "retract SERVER_DIR VERSION [--key SECRET_KEY_FILE\n"
                "                           [--expires-in DAYS]]",
     "takes the newest version back",
     "takes the newest version (only the newest) out of patch.ini in one step, then\n"
     "removes its folder. Launchers that already installed it keep it. A signed\n"
     "server needs --key to sign the index again.\n",
     {"--key", "--expires-in"}, {}},
    {"sign", "sign SERVER_DIR --key SECRET_KEY_FILE [--expires-in DAYS]\n"
             "                           [--new-key]",
     "signs the server's index again (a new expiry, or a new key)",
     "signs patch.hashes again (it must match the files), for a new expiry.\n"
     "  --new-key         sign with --key although the server is signed with another\n"
     "                    key (ship launchers that trust the new key first)\n",
     {"--key", "--expires-in"}, {"--new-key"}},
    {"keygen", "keygen PATH_PREFIX",
     "makes a signing key pair",
     "writes a minisign key pair without a password: PATH_PREFIX.key (keep it\n"
     "secret, off the server) and PATH_PREFIX.pub.\n",
     {}, {}},
};

void PrintUsage(std::ostream& out) {
  const char* lead = "usage: orvanel-publish ";
  for (const Command& command : kCommands) {
    // Only the first synopsis follows "usage:". The later ones get a lead of the same width, so
    // they line up beneath it.
    out << lead << command.synopsis << "\n";
    lead = "       orvanel-publish ";
  }
  out << "       orvanel-publish help [COMMAND]\n\n"
         "SERVER_DIR is the folder the web server serves at the launcher's base URL.\n"
         "Options take their value as the next argument or after '=' (--since=DIR).\n\n";
  for (const Command& command : kCommands) {
    // Every name here is shorter than eight characters, so the summaries all start in the ninth
    // column.
    out << command.name << std::string(8 - strlen(command.name), ' ') << command.summary << "\n";
  }
  out << "\norvanel-publish help COMMAND tells more.\n"
         "Exit status: 0 done, 1 refused or problems found, 2 wrong arguments.\n";
}

// text's words in lines of at most width columns.
std::string Wrapped(const std::string& text, size_t width) {
  // Greedy wrapping: a word that would push the line past width starts a new line, and a word
  // longer than width sits on a line of its own. Because >> splits on any whitespace, the text's
  // own line breaks disappear.
  std::string out, line, word;
  std::istringstream words(text);
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return line.empty() ? out : out + line + "\n";
}

void PrintHelp(const Command& command) {
  // The command's name leads its prose, which is wrapped again for it; the
  // options' lines stay as they are.
  const std::string help = command.help;
  // The first line that starts with two spaces and "--" begins the option list. Everything before
  // it is prose, wrapped with the command name in front, so "copies the files" reads as "add
  // copies the files". Help without options is wrapped whole.
  size_t options = help.find("\n  --");
  options = options == std::string::npos ? help.size() : options + 1;
  std::cout << "usage: orvanel-publish " << command.synopsis << "\n\n"
            << Wrapped(std::string(command.name) + " " + help.substr(0, options), 80)
            << help.substr(options);
}

int Usage(const std::string& problem) {
  std::cerr << "orvanel-publish: " << problem << "\n";
  PrintUsage(std::cerr);
  // Exit status 2 means wrong arguments, matching the usage text.
  return 2;
}

const Command* Find(const std::string& name) {
  for (const Command& command : kCommands) {
    // The match is exact and case-sensitive, so "Add" is an unknown command.
    if (name == command.name) return &command;
  }
  return nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& x : list) {
    if (x == item) return true;
  }
  return false;
}

// A decimal number from low to high, digits only.
bool NumberIn(const std::string& text, int low, int high, int* value) {
  // Nine digits at most keeps stoi within the range of an int. Signs and spaces are refused, and
  // "007" is read as 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int number = std::stoi(text);
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

int Finish(const std::string& problem) {
  // An empty problem exits with 0, and any other problem is printed and exits with 1.
  if (problem.empty()) return 0;
  std::cerr << "orvanel-publish: " << problem << "\n";
  return 1;
}

using Options = std::map<std::string, std::vector<std::string>>;

// The last value given for an option, "" when none was.
std::string Last(const Options& options, const std::string& name) {
  auto found = options.find(name);
  // Calling back() is safe because keys are only created by push_back.
  return found == options.end() ? std::string() : found->second.back();
}

// Options (--name VALUE or --name=VALUE), flags, then the positional
// arguments; "" or what is wrong with them. help: --help was asked for.
std::string ReadArguments(const Command& command, const std::vector<std::string>& args,
                          Options* options, std::vector<std::string>* positional, bool* help) {
  // args[0] is the command name. Any argument that does not start with "--" is positional,
  // including "-x".
  for (size_t i = 1; i < args.size(); ++i) {
    std::string argument = args[i];
    // --help or -h stops parsing. The arguments after it are never checked, while an error before
    // it has already been returned.
    if (argument == "--help" || argument == "-h") {
      *help = true;
      return "";
    }
    if (argument.compare(0, 2, "--") != 0) {
      positional->push_back(argument);
      continue;
    }
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    // A flag written with "=" falls through to the options. When it is not one, it is refused, so
    // "--new=1" gives "--new is not an option of add".
    if (Contains(command.flags, name) && equals == std::string::npos) {
      (*options)[name].push_back("");
    } else if (Contains(command.options, name)) {
      if (equals != std::string::npos) {
        (*options)[name].push_back(argument.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        (*options)[name].push_back(args[++i]);
      } else {
        return name + " needs a value";
      }
    } else {
      return name + " is not an option of " + command.name;
    }
  }
  return "";
}

int RunAdd(const std::vector<std::string>& positional, const Options& options, int expiresInDays) {
  if (positional.size() != 3) return Usage("add needs SERVER_DIR VERSION BUILD_DIR");
  AddRequest request;
  request.serverDir = positional[0];
  request.version = positional[1];
  request.buildDir = positional[2];
  request.sinceDir = Last(options, "--since");
  request.keyFile = Last(options, "--key");
  request.expiresInDays = expiresInDays;
  request.newServer = options.count("--new") != 0;
  request.newKey = options.count("--new-key") != 0;
  request.noDeltas = options.count("--no-deltas") != 0;
  if (options.count("--level") != 0 && !NumberIn(Last(options, "--level"), 1, 19, &request.deltaLevel)) {
    return Usage("--level needs a zstd level from 1 to 19");
  }
  int segmentKib = 0;
  if (options.count("--segment-size") != 0) {
    if (!NumberIn(Last(options, "--segment-size"), 64, 262144, &segmentKib)) {
      return Usage("--segment-size needs a size in KiB from 64 to 262144");
    }
    // Converts KiB to bytes: 64 becomes 65536, and 262144 becomes 256 MiB.
    request.segmentBytes = static_cast<uint64_t>(segmentKib) << 10;
  }
  // Every --exclude value is passed on, in the order given.
  if (options.count("--exclude") != 0) request.excludes = options.at("--exclude");
  return Finish(AddVersion(request, std::cout));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  // "help" with no command prints usage to stdout and succeeds, unlike a missing command, which
  // exits with 2.
  if (args[0] == "--help" || args[0] == "-h" || (args[0] == "help" && args.size() == 1)) {
    PrintUsage(std::cout);
    return 0;
  }
  if (args[0] == "help") {
    // args holds at least two entries here, because "help" alone has already returned.
    const Command* command = Find(args[1]);
    if (command == nullptr || args.size() > 2) return Usage("help takes one COMMAND");
    PrintHelp(*command);
    return 0;
  }
  const Command* command = Find(args[0]);
  if (command == nullptr) return Usage("unknown command " + args[0]);

  Options options;
  std::vector<std::string> positional;
  bool help = false;
  std::string wrong = ReadArguments(*command, args, &options, &positional, &help);
  if (help) {
    PrintHelp(*command);
    return 0;
  }
  if (!wrong.empty()) return Usage(wrong);
  auto one = [&options](const std::string& name) { return Last(options, name); };
  int expiresInDays = 0;
  // This is checked for every command that accepts --expires-in. When the option is absent, 0 is
  // passed on.
  if (options.count("--expires-in") != 0) {
    if (!NumberIn(one("--expires-in"), 1, 99999, &expiresInDays)) {
      return Usage("--expires-in needs a number of days from 1 to 99999");
    }
    if (options.count("--key") == 0) return Usage("--expires-in needs --key");
  }
  if (options.count("--new-key") != 0 && options.count("--key") == 0) {
    return Usage("--new-key needs --key");
  }
  const std::string name = command->name;

  if (name == "add") return RunAdd(positional, options, expiresInDays);
  if (name == "check") {
    if (positional.size() != 1) return Usage("check needs SERVER_DIR");
    // Any nonzero result from CheckServer becomes exit status 1.
    return CheckServer(positional[0], std::cout, one("--public-key"), one("--url")) == 0 ? 0 : 1;
  }
  if (name == "retract") {
    if (positional.size() != 2) return Usage("retract needs SERVER_DIR VERSION");
    return Finish(RetractVersion(positional[0], positional[1], one("--key"), expiresInDays, std::cout));
  }
  if (name == "sign") {
    if (positional.size() != 1 || options.count("--key") == 0) {
      return Usage("sign needs SERVER_DIR --key SECRET_KEY_FILE");
    }
    return Finish(publish::SignServer(positional[0], one("--key"), options.count("--new-key") != 0,
                                       expiresInDays, std::cout));
  }
  // Only keygen gets this far, since the other four commands have all returned by now.
  if (positional.size() != 1) return Usage("keygen needs PATH_PREFIX");
  return Finish(publish::MakeKeyPair(positional[0], std::cout));
}
