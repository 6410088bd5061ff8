/*
 * Runs the Python fixture as a child process connected by two pipes. The child's stdout gives the
 * port once, and its stdin is held open for the child's lifetime. The log beside the root is
 * reread from disk by Requests and WaitForRequest.
 */
#include "support/hostile_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

HostileServer::HostileServer(const std::string& root) : root_(root), log_(root + ".log") {}

HostileServer::~HostileServer() {
  if (pid_ <= 0) return;
  // Closing stdin first lets the server end by itself; waitpid then reaps the process.
  close(input_);
  kill(pid_, SIGTERM);  // its trickling threads would otherwise hold it a while
  waitpid(pid_, nullptr, 0);
}

bool HostileServer::Start() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("python3", "python3", HOSTILE_SERVER_SCRIPT, root_.c_str(), log_.c_str(), nullptr);
    // Reached only when exec fails.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  FILE* port = fdopen(out[0], "r");
  // The first integer the child prints is taken as the port. Anything else, or a number that is
  // not positive, fails the start.
  bool started = port != nullptr && fscanf(port, "%d", &port_) == 1 && port_ > 0;
  if (port != nullptr) fclose(port);
  return started;
}

std::string HostileServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HostileServer::Misbehave(const std::string& path, const std::string& mode) const {
  std::ofstream(root_ + "/" + path + ".mode") << mode;
}

std::vector<std::string> HostileServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream log(log_);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

bool HostileServer::WaitForRequest(const std::string& part) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    // Each poll rereads the whole log, and part may match anywhere in a line, including its range.
    for (const std::string& line : Requests()) {
      if (line.find(part) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
