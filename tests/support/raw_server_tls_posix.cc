#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tests/support/raw_server_tls.h"

namespace Tessaroy::Launcher::Testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Context = std::unique_ptr<SSL_CTX, ContextFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;

// Throws with the step's name in the text, so a false result for "make keys" reads "test
// authority: can't make keys". The owners already built free their objects as the exception
// passes.
void Require(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("test authority: can't ") + what);
}

// `value` is in OpenSSL's configuration syntax. The context names both certificates because "hash"
// is computed from the subject's key and "keyid" is taken from the issuer.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "add an extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// A day-long P-256 certificate for `key`, signed by the issuer's key (itself
// when `issuer` is none).
Certificate Issue(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                  bool authority) {
  Certificate certificate(X509_new());
  Require(certificate != nullptr, "make a certificate");
  // Versions count from zero: 2 means X.509 v3, the first with extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from 3600 seconds ago until 86400 seconds ahead, so a client whose clock runs a little
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the common name must
  // be set before this.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  AddExtension(certificate.get(), signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(certificate.get(), signer, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // The hash needs the public key set above. The server certificate's "keyid" below is copied from
  // this extension in the authority, so the authority has to be issued first.
  AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  if (!authority) {
    AddExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // A client that dials an IP address matches it against an IP entry here.
    AddExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would void it. X509_sign returns the signature's size, hence the test for more than 0.
  Require(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "sign a certificate");
  return certificate;
}

// Owns the session and the socket under it. SSL_set_fd leaves closing the socket to the caller, so
// Close does that itself, and socket_ is -1 from then on.
class TlsLink : public RawLink {
 public:
  TlsLink(Ssl ssl, int socket) : ssl_(std::move(ssl)), socket_(socket) {}
  ~TlsLink() override { Close(true); }
  int Read(char* buffer, int size) override {
    // The peer's close_notify, a broken connection and a TLS error all come back as 0, the end of
    // input.
    int got = SSL_read(ssl_.get(), buffer, size);
    return got > 0 ? got : 0;
  }
  // Empty input succeeds without a call, since SSL_write has no defined result for zero bytes.
  bool Write(std::string_view bytes) override {
    return bytes.empty() || SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  void Close(bool notify) override {
    // Makes a second Close do nothing: the destructor calls it even after an explicit one, when
    // the descriptor number may already belong to another file.
    if (socket_ < 0) return;
    // close_notify sent; the client's own is not waited for.
    if (notify) SSL_shutdown(ssl_.get());
    ::close(socket_);
    socket_ = -1;
  }

 private:
  Ssl ssl_;
  int socket_;
};

class OpenSslSide : public TlsSide {
 public:
  explicit OpenSslSide(const std::string& authorityFile) {
    // A client that goes away mid-write must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    Key authorityKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    Require(authorityKey && serverKey, "make keys");
    Certificate authority =
        Issue(authorityKey.get(), "Tessaroy Test Authority", 1, nullptr, authorityKey.get(), true);
    Certificate server = Issue(serverKey.get(), "127.0.0.1", 2, authority.get(), authorityKey.get(), false);
    // Closed as the constructor returns, so the PEM text is flushed to disk before a client is
    // told to read it.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(authorityFile.c_str(), "wb"), &std::fclose);
    Require(out && PEM_write_X509(out.get(), authority.get()) == 1, "write the authority's certificate");
    context_.reset(SSL_CTX_new(TLS_server_method()));
    // The context takes its own references, so the local owners may free theirs. With the
    // certificate loaded first, OpenSSL checks that the key fits it.
    Require(context_ && SSL_CTX_use_certificate(context_.get(), server.get()) == 1 &&
                SSL_CTX_use_PrivateKey(context_.get(), serverKey.get()) == 1,
            "set up the server");
  }

  // Takes over the socket whatever happens: a failed handshake closes it here, a good one hands it
  // to the link.
  std::unique_ptr<RawLink> Accept(std::uintptr_t socket) override {
    const int fd = static_cast<int>(socket);
    Ssl ssl(SSL_new(context_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
      // OpenSSL keeps errors in a queue for each thread; left there, this handshake's errors would
      // show up in later calls on it.
      ERR_clear_error();
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<TlsLink>(std::move(ssl), fd);
  }

 private:
  Context context_;
};

}  // namespace

bool ServesTls() { return true; }

std::unique_ptr<TlsSide> TlsSide::Make(const std::string& authorityFile) {
  return std::make_unique<OpenSslSide>(authorityFile);
}

}  // namespace Tessaroy::Launcher::Testing
