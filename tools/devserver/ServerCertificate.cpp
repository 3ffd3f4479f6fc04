/*
 * Makes loopback TLS certificates with OpenSSL and hands them to Qt as PEM. generate() makes a
 * self-signed authority with path length 0 and name constraints, then issue() creates a fresh
 * server key and a certificate it signs. renewed() reads the authority and its key back from their
 * Qt objects and runs issue() again. Failed steps reported through check() throw
 * std::runtime_error, and the unique_ptr aliases free the OpenSSL objects on every exit, thrown or
 * not. serverConfiguration() turns the result into the chain, key and cipher list the listener
 * presents.
 */
#include "devserver/ServerCertificate.h"

#include <QSslCipher>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace corvantile::server {

namespace {

// The free function is a template argument, so each pointer alias carries no deleter state.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr makeKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key");
    return key;
}

// The names an authority may sign for: localhost, 127.0.0.1 and ::1.
QByteArray constrainedNames() {
    // The all-ones masks make each IP entry cover exactly one address, and the three permitted
    // entries are what authorityIsConstrained() counts.
    return "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,"
           "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both set so that identifier extensions such as keyid and hash can
    // read the keys they refer to.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext adds a copy, so the local extension is freed after it.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, int validDays) {
    CertPtr certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // Version value 2 is X.509 v3, the version that carries extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit of the first byte keeps the big-endian serial positive.
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Valid from an hour back, so a client whose clock runs a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    // Widened to long before multiplying: 2 days give 172800 seconds.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), long(validDays) * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Corvantile local server"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

QByteArray pemOf(X509* certificate) {
    // The memory BIO owns the bytes that data points to, so they are copied into the QByteArray
    // before the BIO is freed.
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

}  // namespace

namespace {

CertPtr certificateFromPem(const QByteArray& pem) {
    // The BIO reads pem's bytes in place, and pem outlives it.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    CertPtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "authority PEM");
    return certificate;
}

KeyPtr keyFromPem(const QByteArray& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "authority key PEM");
    return key;
}

// A server certificate for the names and addresses, signed by the authority.
ServerCertificate issue(X509* authority, EVP_PKEY* authorityKey, const QStringList& dnsNames,
                        const QList<QHostAddress>& addresses, int validDays) {
    const KeyPtr serverKey = makeKey();
    // The common name is the first DNS name, or localhost when none is given.
    const CertPtr server = makeCertificate(
        serverKey.get(), dnsNames.isEmpty() ? "localhost" : dnsNames.first().toUtf8().constData(),
        validDays);
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority));
    QStringList alternativeNames;
    for (const QString& dns : dnsNames) alternativeNames << QStringLiteral("DNS:") + dns;
    for (const QHostAddress& address : addresses)
        alternativeNames << QStringLiteral("IP:") + address.toString();
    addExtension(server.get(), authority, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority, NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), authority, NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority, NID_subject_alt_name,
                 alternativeNames.join(u',').toUtf8().constData());
    // keyid:always needs the subject key identifier that generate() puts on the authority.
    addExtension(server.get(), authority, NID_authority_key_identifier, "keyid:always");
    // Never valid past its authority.
    if (ASN1_TIME_compare(X509_get0_notAfter(server.get()), X509_get0_notAfter(authority)) > 0)
        X509_set1_notAfter(server.get(), X509_get0_notAfter(authority));
    // Signed last, because any change made after signing would not match the signature.
    check(X509_sign(server.get(), authorityKey, EVP_sha256()) > 0, "server signature");

    ServerCertificate result;
    // The Qt objects are built from PEM, with both keys read as EC keys.
    result.authority = QSslCertificate(pemOf(authority), QSsl::Pem);
    result.authorityKey = QSslKey(pemOf(authorityKey), QSsl::Ec, QSsl::Pem);
    result.certificate = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    result.privateKey = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    check(!result.certificate.isNull() && !result.privateKey.isNull() &&
              !result.authorityKey.isNull(),
          "Qt import");
    return result;
}

}  // namespace

ServerCertificate ServerCertificate::generate(const QStringList& dnsNames,
                                              const QList<QHostAddress>& addresses, int validDays) {
    const KeyPtr authorityKey = makeKey();
    const CertPtr authority =
        makeCertificate(authorityKey.get(), "Corvantile local authority", validDays);
    // Issuer equals subject: the authority signs itself.
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    // Whoever gets hold of the authority's key can sign for loopback names
    // only, and no authority below it: a client that trusts it trusts
    // nothing else.
    addExtension(authority.get(), authority.get(), NID_basic_constraints,
                 "critical,CA:TRUE,pathlen:0");
    addExtension(authority.get(), authority.get(), NID_name_constraints,
                 constrainedNames().constData());
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash of its key, which the server certificate's authority key identifier points back to.
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "authority signature");
    return issue(authority.get(), authorityKey.get(), dnsNames, addresses, validDays);
}

ServerCertificate ServerCertificate::renewed(const QStringList& dnsNames,
                                             const QList<QHostAddress>& addresses,
                                             int validDays) const {
    // Issuing needs the authority's private key, not only its certificate.
    check(!authorityKey.isNull(), "no authority key");
    const CertPtr authorityCertificate = certificateFromPem(authority.toPem());
    const KeyPtr key = keyFromPem(authorityKey.toPem());
    return issue(authorityCertificate.get(), key.get(), dnsNames, addresses, validDays);
}

bool ServerCertificate::authorityIsConstrained() const {
    if (authority.isNull()) return false;
    const CertPtr certificate = certificateFromPem(authority.toPem());
    // Path length 0 and the loopback names, as generate() makes them.
    if (X509_get_pathlen(certificate.get()) != 0) return false;
    auto* constraints = static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate.get(), NID_name_constraints, nullptr, nullptr));
    if (!constraints) return false;
    // Only the number of permitted entries and the lack of excluded ones are checked, not the
    // names in them.
    const bool permitsOnly = constraints->permittedSubtrees != nullptr &&
                             sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees) == 3 &&
                             constraints->excludedSubtrees == nullptr;
    NAME_CONSTRAINTS_free(constraints);
    return permitsOnly;
}

QSslConfiguration ServerCertificate::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Leaf first, then the authority that signed it.
    configuration.setLocalCertificateChain({certificate, authority});
    configuration.setPrivateKey(privateKey);
    // The server asks no client for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients do not present one
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // TLS 1.3 has only authenticated encryption; of TLS 1.2's suites only
    // those with ephemeral keys and authenticated encryption (GCM,
    // ChaCha20-Poly1305) stay, not the CBC suites with SHA-1 or SHA-2 MACs.
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        // Names starting with TLS_ are TLS 1.3 suites. Among the rest, ECDHE-RSA-AES128-GCM-SHA256
        // stays and ECDHE-RSA-AES128-SHA goes.
        const bool tls13 = name.startsWith(QStringLiteral("TLS_"));
        const bool modern = name.startsWith(QStringLiteral("ECDHE-")) &&
                            (name.contains(QStringLiteral("-GCM-")) ||
                             name.contains(QStringLiteral("CHACHA20-POLY1305")));
        if (tls13 || modern) ciphers.append(cipher);
    }
    configuration.setCiphers(ciphers);
    return configuration;
}

}  // namespace corvantile::server
