#include "qm_net/certificates.hpp"

#include <gtest/gtest.h>

#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net {
namespace {

using testing::Authority;
using testing::TempFolder;

// "MIIB" ... the first bytes of any DER certificate, enough for the reader.
constexpr std::string_view kBlockA = "-----BEGIN CERTIFICATE-----\nAAEC\nAwQ=\n-----END CERTIFICATE-----\n";
constexpr std::string_view kBlockB = "-----BEGIN CERTIFICATE-----\r\n/w==\r\n-----END CERTIFICATE-----\r\n";
constexpr std::string_view kKey = "-----BEGIN PRIVATE KEY-----\nNOT!BASE64\n-----END PRIVATE KEY-----\n";

TEST(PemCertificates, TakesCertificateSectionsInOrderAndStepsOverOthers) {
    const std::string text = "comment before\n" + std::string(kKey) + std::string(kBlockA) + "between\n" +
                             std::string(kBlockB);
    const auto certs = read_pem_certificates(text);
    ASSERT_TRUE(certs) << certs.error().text();
    ASSERT_EQ(certs->size(), 2u);
    EXPECT_EQ((*certs)[0], (Certificate{0, 1, 2, 3, 4}));
    EXPECT_EQ((*certs)[1], (Certificate{0xff}));
}

TEST(PemCertificates, TextWithoutSectionsIsAnEmptyList) {
    const auto certs = read_pem_certificates("no sections here\n");
    ASSERT_TRUE(certs);
    EXPECT_TRUE(certs->empty());
}

TEST(PemCertificates, RefusesMalformedSections) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"-----BEGIN CERTIFICATE-----\nAAEC\n", "PEM section CERTIFICATE has no end line"},
        {"-----BEGIN CERTIFICATE-----\nAAEC\n-----END PRIVATE KEY-----\n",
         "PEM section CERTIFICATE ends with the end line of PRIVATE KEY"},
        {"-----BEGIN CERTIFICATE-----\nAAE\n-----END CERTIFICATE-----\n", "PEM section CERTIFICATE is not valid base64"},
        {"-----BEGIN CERTIFICATE-----\nAA=C\n-----END CERTIFICATE-----\n",
         "PEM section CERTIFICATE is not valid base64"},
        {"-----BEGIN CERTIFICATE-----\nAAEC\n-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n",
         "PEM section CERTIFICATE has no end line"},
        {"-----BEGIN PRIVATE KEY-----\nAAEC\n", "PEM section PRIVATE KEY has no end line"},
    };
    for (const auto& c : cases) {
        const auto certs = read_pem_certificates(c.text);
        ASSERT_FALSE(certs) << c.text;
        EXPECT_EQ(certs.error().text(), c.error) << c.text;
    }
}

TEST(LoadCertificates, ReadsAGeneratedRootAndKeepsBothOfTwo) {
    const TempFolder folder;
    const Authority a = Authority::create("Root A");
    const Authority b = Authority::create("Root B");
    const auto one = load_certificates(folder.write("one.pem", a.pem()));
    ASSERT_TRUE(one) << one.error().text();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front(), a.der());
    // Two are returned whole; whether that is allowed is the caller's check.
    const auto two = load_certificates(folder.write("two.pem", a.pem() + b.pem()));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1], b.der());
}

TEST(LoadCertificates, FailuresCarryTheirTexts) {
    const TempFolder folder;
    const auto only_key = load_certificates(folder.write("key.pem", kKey));
    ASSERT_FALSE(only_key);
    EXPECT_EQ(only_key.error().text(), "certificate file has no PEM certificates");

    const auto missing = load_certificates(folder / "absent.pem");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "read certificate file: No such file or directory");
    EXPECT_EQ(missing.error().message(), "read certificate file");

    // A pin file past its limit, the rest of it a hole after a good root.
    const auto over = folder.write("over.pem", Authority::create("Root A").pem());
    std::filesystem::resize_file(over, kMaxCertificateFileBytes + 1);
    const auto refused = load_certificates(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "read certificate file: file is larger than 4194304 bytes");
}

}  // namespace
}  // namespace qm_net
