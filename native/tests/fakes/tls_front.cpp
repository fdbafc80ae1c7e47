/*
 * Makes short-lived certificates with the openssl command, then ends TLS on a loopback port and
 * copies the decrypted bytes to and from the target port. The constructor loads the certificates
 * and queues the first accept before it starts the one thread that runs all handlers, so the
 * relays need no locks. Each accepted socket becomes a Relay that goes through handshake, connect
 * and then two independent copy loops. The handlers' shared pointers are all that keeps a Relay
 * alive.
 */
#include "tls_front.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

namespace kiru::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs through the shell with its output discarded, so the exception's command text is the only
// clue to a failure.
void run_openssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the test certificates: " + command);
}

// Keeps a folder name with spaces one shell argument.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

// One client's connection and its counterpart at the plain server.
struct TlsFront::Relay : std::enable_shared_from_this<Relay> {
  Relay(tcp::socket socket, ssl::context& tls, asio::io_context& io) : client(std::move(socket), tls), upstream(io) {}

  void start(std::uint16_t target_port) {
    client.async_handshake(ssl::stream_base::server, [self = shared_from_this(), target_port](const error_code& ec) {
      if (ec) return self->end();
      self->upstream.async_connect({asio::ip::make_address("127.0.0.1"), target_port}, [self](const error_code& cec) {
        if (cec) return self->end();
        self->from_client();
        self->from_upstream();
      });
    });
  }

  // The next read starts only after the write has finished, so down is never overwritten while it
  // is being sent, and a slow server slows the client.
  void from_client() {
    client.async_read_some(asio::buffer(down), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      error_code ignored;
      // The client's end reaches the plain server as EOF; its answer still flows back.
      if (ec) return (void)self->upstream.shutdown(tcp::socket::shutdown_send, ignored);
      asio::async_write(self->upstream, asio::buffer(self->down, n), [self](const error_code& wec, std::size_t) {
        if (wec) return self->end();
        self->from_client();
      });
    });
  }

  void from_upstream() {
    upstream.async_read_some(asio::buffer(up), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (ec) return self->end();
      asio::async_write(self->client, asio::buffer(self->up, n), [self](const error_code& wec, std::size_t) {
        if (wec) return self->end();
        self->from_upstream();
      });
    });
  }

  // Closing cancels what the other loop has pending; its handler then runs with an error and may
  // call this again or shut down a closed socket. That is why errors are ignored here. The Relay
  // dies with its last handler.
  void end() {
    error_code ignored;
    client.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    client.lowest_layer().close(ignored);
    upstream.shutdown(tcp::socket::shutdown_both, ignored);
    upstream.close(ignored);
  }

  ssl::stream<tcp::socket> client;
  tcp::socket upstream;
  std::array<char, 16384> down{};
  std::array<char, 16384> up{};
};

TlsFront::TlsFront(const std::filesystem::path& dir, std::uint16_t target_port, std::string host_name)
    : ca_file_(dir / "test-ca.pem"),
      host_name_(std::move(host_name)),
      target_port_(target_port),
      tls_(ssl::context::tls_server),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  const auto ca_key = dir / "test-ca.key", key = dir / "server.key", request = dir / "server.csr",
             cert = dir / "server.pem", extensions = dir / "server.ext";
  // With -nodes the keys are stored unencrypted, so loading them needs no passphrase.
  const std::string ec_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run_openssl("req -x509 " + ec_key + " -days 2 -subj '/CN=Kiru Test CA' -addext basicConstraints=critical,CA:TRUE" +
              " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + quoted(ca_key) + " -out " + quoted(ca_file_));
  run_openssl("req -new " + ec_key + " -subj '/CN=" + host_name_ + "' -keyout " + quoted(key) + " -out " + quoted(request));
  {
    // Clients match the host name against subjectAltName, which the signing step takes from this
    // file.
    std::FILE* f = std::fopen(extensions.c_str(), "w");
    if (!f) throw std::runtime_error("could not write " + extensions.string());
    std::fprintf(f, "subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", host_name_.c_str());
    std::fclose(f);
  }
  run_openssl("x509 -req -days 2 -in " + quoted(request) + " -CA " + quoted(ca_file_) + " -CAkey " + quoted(ca_key) +
              " -CAcreateserial -extfile " + quoted(extensions) + " -out " + quoted(cert));
  tls_.use_certificate_chain_file(cert.string());
  tls_.use_private_key_file(key.string(), ssl::context::pem);
  port_ = acceptor_.local_endpoint().port();
  // The accept must be pending before the thread starts, or run() would find no work and return at
  // once.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TlsFront::~TlsFront() {
  // Stopping makes run() return even with connections open; after the join no handler can touch
  // the members being destroyed.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TlsFront::origin() const { return "wss://" + host_name_ + ":" + std::to_string(port_); }

void TlsFront::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Relay>(std::move(socket), tls_, io_)->start(target_port_);
    accept();
  });
}

}  // namespace kiru::testing
