// orvanel-publish: the operator's command line for the update server.
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "publish/publisher.h"
#include "publish/signing.h"

namespace {

const char kUsage[] =
    "usage: orvanel-publish add SERVER_DIR VERSION BUILD_DIR [--since PREVIOUS_BUILD_DIR]\n"
    "                           [--key SECRET_KEY_FILE [--expires-in DAYS]]\n"
    "       orvanel-publish check SERVER_DIR [--public-key PUBLIC_KEY_FILE]\n"
    "       orvanel-publish sign SERVER_DIR --key SECRET_KEY_FILE [--expires-in DAYS]\n"
    "       orvanel-publish keygen PATH_PREFIX\n"
    "\n"
    "SERVER_DIR is the folder the web server serves at the launcher's update base URL.\n"
    "\n"
    "add    copies every file of BUILD_DIR (with --since, only those that are new or\n"
    "       differ from PREVIOUS_BUILD_DIR) to SERVER_DIR/VERSION/NAME.ini, then appends\n"
    "       the version to SERVER_DIR/patch.ini, which it replaces in one step. VERSION\n"
    "       is four numbers such as 1.0.0.7, newer than the last one published. A file\n"
    "       the launcher could not rebuild is refused, and then nothing is written.\n"
    "       It also writes SERVER_DIR/patch.hashes, the size and SHA-256 of every\n"
    "       file, and with --key signs it (patch.hashes.minisig) for launchers built\n"
    "       with the public key; --expires-in makes the signature expire.\n"
    "check  reads SERVER_DIR/patch.ini with the launcher's parser, as launchers at\n"
    "       every published version would, looks for every file it names, compares\n"
    "       them with patch.hashes and, with --public-key, checks its signature.\n"
    "sign   signs patch.hashes again (it must match the files), for a new expiry.\n"
    "keygen writes a minisign key pair without a password: PATH_PREFIX.key (keep\n"
    "       it secret, off the server) and PATH_PREFIX.pub.\n"
    "\n"
    "Exit status: 0 done, 1 refused or problems found, 2 wrong arguments.\n";

int Usage(const char* problem) {
  std::cerr << "orvanel-publish: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];

  // Options with a value, then the positional arguments.
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
  const std::set<std::string> known = {"--since", "--key", "--expires-in", "--public-key"};
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (known.count(argument) != 0) {
      if (i + 1 >= argc) return Usage((argument + " needs a value").c_str());
      options[argument] = argv[++i];
    } else if (argument.compare(0, 2, "--") == 0) {
      return Usage(("unknown option " + argument).c_str());
    } else {
      positional.push_back(argument);
    }
  }
  auto allowed = [&](std::initializer_list<const char*> names) {
    for (const auto& [name, value] : options) {
      bool ok = false;
      for (const char* allowedName : names) ok = ok || name == allowedName;
      if (!ok) return name;
    }
    return std::string();
  };
  int expiresInDays = 0;
  if (options.count("--expires-in") != 0) {
    const std::string& days = options["--expires-in"];
    if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(days) == 0) {
      return Usage("--expires-in needs a number of days from 1 to 99999");
    }
    if (options.count("--key") == 0) return Usage("--expires-in needs --key");
    expiresInDays = std::stoi(days);
  }
  auto finish = [](const std::string& problem) {
    if (problem.empty()) return 0;
    std::cerr << "orvanel-publish: " << problem << "\n";
    return 1;
  };

  if (command == "add") {
    std::string extra = allowed({"--since", "--key", "--expires-in"});
    if (!extra.empty()) return Usage((extra + " is not an option of add").c_str());
    if (positional.size() != 3) return Usage("add needs SERVER_DIR VERSION BUILD_DIR");
    AddRequest request;
    request.serverDir = positional[0];
    request.version = positional[1];
    request.buildDir = positional[2];
    request.sinceDir = options["--since"];
    request.keyFile = options["--key"];
    request.expiresInDays = expiresInDays;
    return finish(AddVersion(request, std::cout));
  }
  if (command == "check") {
    std::string extra = allowed({"--public-key"});
    if (!extra.empty()) return Usage((extra + " is not an option of check").c_str());
    if (positional.size() != 1) return Usage("check needs SERVER_DIR");
    return CheckServer(positional[0], std::cout, options["--public-key"]) == 0 ? 0 : 1;
  }
  if (command == "sign") {
    std::string extra = allowed({"--key", "--expires-in"});
    if (!extra.empty()) return Usage((extra + " is not an option of sign").c_str());
    if (positional.size() != 1 || options.count("--key") == 0) {
      return Usage("sign needs SERVER_DIR --key SECRET_KEY_FILE");
    }
    return finish(publish::SignServer(positional[0], options["--key"], expiresInDays, std::cout));
  }
  if (command == "keygen") {
    if (!options.empty()) return Usage("keygen takes no options");
    if (positional.size() != 1) return Usage("keygen needs PATH_PREFIX");
    return finish(publish::MakeKeyPair(positional[0], std::cout));
  }
  return Usage(("unknown command " + command).c_str());
}
