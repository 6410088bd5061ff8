/*
 * Runs a real nginx as a child process on a loopback port, with a configuration written into a
 * private temporary folder, and answers tests by rereading the access log nginx writes there.
 * Start writes the configuration, spawns nginx and polls the port until it accepts connections.
 * The log format puts the connection serial first, then the request line, status and byte counts;
 * ConnectionCount, Requests, RequestCount and WaitForServed all parse that layout. The destructor
 * sends SIGTERM, reaps the process and deletes the folder, while UrlRules rewrites URL prefixes
 * for the WinINet and urlmon wrappers.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/scratch_dir.h"

extern char** environ;

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
// closed before returning, so another process may take the port before nginx binds it, which is
// why Start retries.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool WaitForPort(int port) {
  // 200 tries 50 ms apart give about 10 s; a successful connect means something is listening.
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

NginxServer::NginxServer(const std::string& root) : root_(root) {
  char pattern[] = "/tmp/orvanel-nginx-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the folder.
  dir_ = mkdtemp(pattern);
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool NginxServer::Start() {
  // nginx's workers run as nobody when started as root: the served tree and
  // the log folder must be theirs to read and write.
  // Read and search bits are added, nothing taken: the ancestors include
  // /tmp, whose sticky, world-writable mode others rely on.
  for (std::string path = root_; path.size() > 1; path = path.substr(0, path.rfind('/'))) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) chmod(path.c_str(), (info.st_mode & 07777) | 0055);
  }
  // nginx writes its pid, logs and temporary folders under dir_, so the workers need to write
  // there too.
  chmod(dir_.c_str(), 0777);
  // Up to five fresh ports are tried, since the one FreePort returned may be taken before nginx
  // binds it; a failed attempt's process is stopped and reaped first.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    std::ostringstream conf;
    // With daemon off, nginx stays in the foreground, so pid_ is the master process that kill and
    // waitpid reach. The log_format's leading $connection makes the first field of each access-log
    // line the connection serial.
    conf << "daemon off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format conn '$connection $request $status $bytes_sent $request_length';\n"
         << "  access_log " << dir_ << "/access.log conn;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n"
         << "  proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/scgi;\n"
         << "  keepalive_requests 100000;\n"
         << http_
         << "  server {\n    listen 127.0.0.1:" << port_ << (certificate_.empty() ? "" : " ssl")
         << (http2_ ? " http2" : "")
         << ";\n    root " << root_ << ";\n";
    if (!certificate_.empty()) {
      conf << "    ssl_certificate " << certificate_ << ";\n    ssl_certificate_key " << key_ << ";\n";
    }
    conf << extra_ << "  }\n}\n";
    WriteFile(dir_ + "/nginx.conf", conf.str());
    std::string confPath = dir_ + "/nginx.conf";
    const char* argv[] = {"nginx", "-p", dir_.c_str(), "-c", confPath.c_str(), nullptr};
    // A spawn failure ends Start at once, without trying other ports.
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return false;
    }
    if (WaitForPort(port_)) return true;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return false;
}

std::string NginxServer::BaseUrl() const {
  return (certificate_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

int NginxServer::ConnectionCount() const {
  std::istringstream log(ReadFile(dir_ + "/access.log"));
  std::set<std::string> connections;
  std::string line;
  while (std::getline(log, line)) connections.insert(line.substr(0, line.find(' ')));
  return static_cast<int>(connections.size());
}

std::vector<NginxServer::Logged> NginxServer::Requests() const {
  std::istringstream log(ReadFile(dir_ + "/access.log"));
  std::vector<Logged> requests;
  std::string line;
  while (std::getline(log, line)) {
    // "CONNECTION METHOD TARGET PROTOCOL STATUS SENT RECEIVED"
    std::istringstream fields(line);
    std::string method;
    Logged request;
    // $request spans three fields (method, target, protocol), so seven fields are read per line;
    // lines that do not parse are dropped.
    if (fields >> request.connection >> method >> request.target >> request.protocol >> request.status >>
        request.bytesSent >> request.bytesReceived) {
      requests.push_back(request);
    }
  }
  return requests;
}

bool NginxServer::WaitForServed(const std::string& prefix, int count) const {
  // 500 polls 10 ms apart give about 5 s, each rereading the whole log.
  for (int i = 0; i < 500; ++i) {
    int served = 0;
    for (const Logged& request : Requests()) {
      const bool ok = request.status >= 200 && request.status < 300;
      served += ok && request.target.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    if (served >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int NginxServer::RequestCount(const std::string& prefix) const {
  std::istringstream log(ReadFile(dir_ + "/access.log"));
  const std::string wanted = "GET " + prefix;
  int count = 0;
  std::string line;
  while (std::getline(log, line)) {
    // Starts matching just after the connection serial, so only GET requests whose target begins
    // with prefix count.
    if (line.compare(line.find(' ') + 1, wanted.size(), wanted) == 0) ++count;
  }
  return count;
}

std::string UrlRules::Apply(const std::string& url) const {
  for (const auto& rule : rules_) {
    if (url.compare(0, rule.first.size(), rule.first) == 0) {
      return rule.second + url.substr(rule.first.size());
    }
  }
  return url;
}

HINTERNET RedirectingWininet::OpenUrl(HINTERNET session, const char* url, const char* headers,
                                      DWORD headersLength) {
  const std::string target = rules_->Apply(url);
  return platform::WininetApiWrapper::OpenUrl(session, target.c_str(), headers, headersLength);
}

HRESULT RedirectingUrlmon::DownloadToFile(const char* url, const char* path,
                                          IBindStatusCallback* callback) {
  const std::string target = rules_.Apply(url);
  return platform::UrlmonApiWrapper::DownloadToFile(target.c_str(), path, callback);
}
