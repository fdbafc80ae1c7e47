#pragma once
// A TLS front for a plain loopback server: it makes a certificate authority
// and a server certificate for one host name in a folder of the test's
// (trusted by the app when SSL_CERT_FILE names `ca_file()`), accepts TLS on
// a port of its own and relays the bytes of every connection, both ways, to
// the plain server. So the fake realtime server speaks wss without knowing
// TLS, and every mode it has works the same behind the front.
//
// A handshake the client refuses (untrusted certificate, other name) never
// reaches the plain server. When one side ends, the other is ended too: the
// client's end becomes EOF at the plain server, the plain server's end
// closes the TLS connection.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace kiru::testing {

class TlsFront {
 public:
  TlsFront(const std::filesystem::path& dir, std::uint16_t target_port, std::string host_name = "localhost");
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const { return port_; }
  // "wss://<host name>:<port>"
  std::string origin() const;
  // The certificate authority's certificate (PEM) that signed the server's.
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  struct Relay;
  void accept();

  std::filesystem::path ca_file_;
  std::string host_name_;
  std::uint16_t target_port_;
  boost::asio::ssl::context tls_;  // outlives the connections in io_'s handlers
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kiru::testing
