// Test helpers for outside services: a temporary directory, a certificate authority and server
// certificate made with the openssl command line, and a fake service (a Python script) started
// on 127.0.0.1 and stopped by its process id. POSIX only, like the machines the tests run on.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace kelvane::testing {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kelvane-test") {
    std::string pattern = path_to_utf8(stdfs::temp_directory_path() / (prefix + "-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = path_from_utf8(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

struct TestCertificates {
  stdfs::path ca_file;    // the authority's certificate, for SSL_CERT_FILE
  stdfs::path cert_file;  // the server's certificate for 127.0.0.1 and localhost
  stdfs::path key_file;   // the server's private key
};

inline void run_openssl(const std::vector<std::string>& args, const stdfs::path& dir) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = dir;
  ProcessResult r = run_process(argv, options);
  if (!r.ok()) throw std::runtime_error("openssl " + args[0] + " failed: " + r.error + r.err);
}

// Makes a new authority and a server certificate it signed, in `dir`, named after `name`.
inline TestCertificates make_test_certificates(const stdfs::path& dir,
                                               const std::string& name = "test") {
  std::string ca_key = name + "-ca.key", ca = name + "-ca.pem", key = name + "-server.key",
              csr = name + "-server.csr", cert = name + "-server.pem", ext = name + "-ext.cnf";
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj",
               "/CN=Kelvane test authority " + name, "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
              dir);
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
              dir);
  write_file(dir / ext,
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  run_openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out",
               cert, "-days", "2", "-extfile", ext},
              dir);
  return {dir / ca, dir / cert, dir / key};
}

// A program started with its standard output on a pipe; its first line must be "PORT <n>",
// the port it listens on. Killed and reaped by its process id when the object goes.
class FakeService {
 public:
  explicit FakeService(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("could not start " + argv[0]);
    }
    out_ = fds[0];
    std::string line = read_line(20000);
    if (line.rfind("PORT ", 0) != 0) {
      stop();
      throw std::runtime_error("fake service did not report its port: " + line);
    }
    port_ = std::stoi(line.substr(5));
  }
  ~FakeService() { stop(); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  std::string read_line(int timeout_ms) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return line;
      if (::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// A local port with nothing listening on it (bound, then released).
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kelvane::testing
