/*
 * Creates, stores and loads the direct-mode identity. generate() draws a 32-byte pairing key from
 * getentropy, makes a P-256 key and a self-signed certificate naming the address, and keeps both
 * as DER bytes. file_text() writes these as JSON arrays of byte values, which parse_identity()
 * reads back under strict checks. acceptor() rebuilds an OpenSSL server context from the stored
 * DER and fingerprint() hashes the certificate bytes, so both work on a parsed identity as well as
 * a generated one.
 */
#include "relay/direct/identity.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "text/base64url.h"

namespace wendlow::relay::direct {
namespace {

// Takes only the oldest queued OpenSSL error and clears the rest, so a later failure does not
// report a stale entry; with an empty queue the text stays "unknown error".
std::unexpected<std::string> openssl_failure(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return std::unexpected(std::string(what) + ": " + text);
}

// Lets unique_ptr free each OpenSSL object with its own free function, so every early return in
// generate and acceptor releases what was built.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Subject and issuer are both the certificate itself, as it is self-signed. X509_add_ext appends a
// copy at the end (-1), so the local extension is freed on return either way.
bool add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Ext extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// The server's list holds only http/1.1 in length-prefixed wire form. When the client offers it,
// out points into that static list, which outlives the call. With no overlap, NOACK lets the
// handshake continue without ALPN.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                  unsigned int in_length, void*) {
    static const unsigned char kOffer[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, out_length, kOffer, sizeof kOffer, in, in_length) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::expected<Identity, std::string> Identity::generate(const std::string& address, std::int64_t now) {
    Identity identity;
    identity.address = address;
    // One call fills the 32-byte key; getentropy refuses requests over 256 bytes, so this size
    // fits.
    if (getentropy(identity.key.data(), identity.key.size()) != 0) {
        return std::unexpected(std::string("Could not generate pairing key: ") + std::strerror(errno));
    }
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) return openssl_failure("Could not generate the certificate key");

    Cert certificate(X509_new());
    std::uint8_t serial_bytes[16];
    if (!certificate || RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
        return openssl_failure("Could not build the certificate");
    }
    serial_bytes[0] &= 0x7F;  // a positive serial number
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    const bool serial_set = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
    BN_free(serial);
    // For example, now = 1000000 gives not_before 913600 and not_after 316360000; 315360000
    // seconds is 3650 days of 86400 seconds.
    const std::int64_t not_before = now - 86400, not_after = now + 315360000;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string san = "IP:" + address;
    // Version value 2 is X.509 v3, which the extensions need. Copying the subject name into the
    // issuer makes the certificate self-signed, and it is signed with its own key over SHA-256.
    // Any failing step gives the same message.
    if (!serial_set || X509_set_version(certificate.get(), 2) != 1 ||
        !ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(not_before)) ||
        !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(not_after)) ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("wendlow direct relay"), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 || X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        !add_extension(certificate.get(), NID_subject_alt_name, san.c_str()) ||
        !add_extension(certificate.get(), NID_key_usage, "digitalSignature") ||
        !add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return openssl_failure("Could not build the certificate");
    }

    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer; its bytes are copied into the identity and the
    // buffer is then freed.
    const int der_length = i2d_X509(certificate.get(), &der);
    if (der_length <= 0) return openssl_failure("Could not encode the certificate");
    identity.certificate.assign(der, der + der_length);
    OPENSSL_free(der);

    // The key is kept only as PKCS#8 DER. The temporary buffer holds private key bytes, so
    // OPENSSL_clear_free wipes it before freeing.
    PKCS8_PRIV_KEY_INFO* pkcs8 = EVP_PKEY2PKCS8(key.get());
    unsigned char* key_der = nullptr;
    const int key_length = pkcs8 != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(pkcs8, &key_der) : -1;
    PKCS8_PRIV_KEY_INFO_free(pkcs8);
    if (key_length <= 0) return openssl_failure("Could not encode the certificate key");
    identity.private_key.assign(key_der, key_der + key_length);
    OPENSSL_clear_free(key_der, static_cast<std::size_t>(key_length));
    // expires is the certificate's notAfter, so the saved file and the certificate agree on the
    // end of validity.
    identity.expires = static_cast<std::uint64_t>(not_after);
    return identity;
}

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> Identity::acceptor() const {
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    const unsigned char* key_bytes = private_key.data();
    // d2i advances key_bytes past what it read. A parse failure leaves pkcs8 null and therefore
    // key null, which falls into the load failure below.
    PKCS8_PRIV_KEY_INFO* pkcs8 =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_bytes, static_cast<long>(private_key.size()));
    Pkey key(pkcs8 != nullptr ? EVP_PKCS82PKEY(pkcs8) : nullptr);
    PKCS8_PRIV_KEY_INFO_free(pkcs8);
    // SSL_CTX_check_private_key confirms the loaded key matches the public key in the certificate.
    if (!key || SSL_CTX_use_certificate_ASN1(native, static_cast<int>(certificate.size()), certificate.data()) != 1 ||
        SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
        return openssl_failure("Could not load the direct pairing certificate");
    }
    // No client certificate is requested.
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(native, select_http11, nullptr);
    return context;
}

std::string Identity::fingerprint() const {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    // The 32-byte digest becomes 43 characters of unpadded base64url.
    SHA256(certificate.data(), certificate.size(), digest.data());
    return text::base64url(digest);
}

std::string Identity::file_text() const {
    // ordered_json keeps insertion order, which fixes the key order. key, certificate and
    // private_key become JSON arrays of numbers from 0 to 255, the form that parse_identity's byte
    // reader expects.
    nlohmann::ordered_json object;
    object["version"] = version;
    object["address"] = address;
    object["expires"] = expires;
    object["key"] = key;
    object["certificate"] = certificate;
    object["private_key"] = private_key;
    return object.dump();
}

std::expected<Identity, ParseFailure> parse_identity(std::string_view text) {
    const auto invalid = std::unexpected(ParseFailure::Invalid);
    // Repeated keys at the top level make the file invalid rather than letting the last one win.
    std::set<std::string> seen;
    bool repeated = false;
    // The callback sees every key event; depth 1 means a key of the top-level object, so keys
    // repeated inside nested values are not counted. Returning true keeps every value in the
    // parsed result.
    const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    nlohmann::json document;
    // Malformed JSON throws, which becomes Invalid.
    try {
        document = nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (const nlohmann::json::exception&) {
        return invalid;
    }
    if (repeated || !document.is_object()) return invalid;
    // Accepts only arrays of non-negative integers up to 255, since negatives and fractions fail
    // is_number_unsigned. It appends to out, so each call is handed an empty vector.
    const auto bytes = [](const nlohmann::json& value, std::vector<std::uint8_t>& out) {
        if (!value.is_array()) return false;
        for (const auto& element : value) {
            if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return false;
            out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
        }
        return true;
    };
    // Every required key is confirmed present before any is read, so the operator[] lookups below
    // find existing members.
    for (const char* required : {"version", "address", "expires", "key", "certificate", "private_key"}) {
        if (!document.contains(required)) return invalid;
    }
    Identity identity;
    const auto& version = document["version"];
    const auto& address = document["address"];
    const auto& expires = document["expires"];
    std::vector<std::uint8_t> key;
    // The pairing key must be exactly 32 bytes; the certificate and private key arrays may be any
    // length.
    if (!version.is_number_unsigned() || !address.is_string() || !expires.is_number_unsigned() ||
        !bytes(document["key"], key) || key.size() != 32 || !bytes(document["certificate"], identity.certificate) ||
        !bytes(document["private_key"], identity.private_key)) {
        return invalid;
    }
    identity.address = address.get<std::string>();
    in_addr v4{};
    in6_addr v6{};
    // The address must parse as either IPv4 or IPv6 text.
    if (inet_pton(AF_INET, identity.address.c_str(), &v4) != 1 && inet_pton(AF_INET6, identity.address.c_str(), &v6) != 1) {
        return invalid;
    }
    // The version is checked only after every shape check, so a version-2 file with a missing key
    // is Invalid, not Version. identity.version keeps its default of 1, the only value accepted
    // here.
    if (version.get<std::uint64_t>() != 1) return std::unexpected(ParseFailure::Version);
    identity.expires = expires.get<std::uint64_t>();
    std::copy(key.begin(), key.end(), identity.key.begin());
    return identity;
}

}  // namespace wendlow::relay::direct
