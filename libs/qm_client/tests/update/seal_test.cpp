/*
 * Exercises sealing end to end on real bundles in a temporary folder: checking a seal, reading the
 * signed version, listing the manifest and deriving the requirement an update must meet. Bundles
 * are sealed with the fixture's own key, then damaged, resealed or sealed with a second key to
 * provoke a particular refusal. Expected errors are compared as exact text, status number
 * included, so rewording a message breaks these tests.
 */
#include "qm_client/update/seal.hpp"

#include <gtest/gtest.h>

#include "qm_client/update/platform.hpp"
#include "releases.hpp"

namespace qm_client::update::platform {
namespace {

using qm_client::testing::SealKey;
using qm_client::testing::write_file;

class Seal : public qm_client::testing::Releases {
protected:
    // Gives each case its own folder under the root, so damage done for one case can't affect the
    // next. The case name becomes the folder name and must therefore stay unique.
    std::filesystem::path bundle_of_case(const std::string& name) { return bundle(root() / name, "5"); }
};

TEST_F(Seal, AFreshlySealedBundleIsValidAndNamesItsVersion) {
    const auto bundle = install("5");
    EXPECT_TRUE(check_seal(bundle, kReleaseRequirement));
    const auto version = read_signed_version(bundle);
    ASSERT_TRUE(version) << version.error().chain();
    EXPECT_EQ(*version, 5u);
    const auto manifest = bundle_manifest(bundle);
    // The manifest is dereferenced below, so a failure has to end the test here.
    ASSERT_TRUE(manifest);
    // The executable first, mode and all; the seal itself is no entry.
    EXPECT_TRUE(manifest->starts_with("quillmarn seal 1\nd bin\nf 0755 ")) << *manifest;
    // The leading space and trailing newline pin the whole path, so this matches only a release
    // file at the top of the bundle.
    EXPECT_NE(manifest->find(" quillmarn-release\n"), std::string::npos);
    EXPECT_EQ(manifest->find("\nd seal\n"), std::string::npos);
    EXPECT_EQ(manifest->find(" seal/"), std::string::npos);
}

TEST_F(Seal, AnyChangeAfterSealingIsFoundAndNamed) {
    const SealKey stranger;
    // The changes are plain function pointers, which only lambdas without captures convert to.
    // That is why the second key is passed as an argument.
    const struct {
        const char* name;
        void (*change)(const std::filesystem::path& bundle, const SealKey& stranger);
        std::string_view message;
    } cases[] = {
        {"content", [](const auto& b, const auto&) { write_file(b / "share/quillmarn/notice.txt", "changed\n"); },
         "sealed file modified: share/quillmarn/notice.txt (seal status 4)"},
        {"mode",
         [](const auto& b, const auto&) {
             // Only the permissions change and the content stays as sealed, which shows that the
             // mode is covered too.
             std::filesystem::permissions(b / "share/quillmarn/notice.txt", std::filesystem::perms(0666));
         },
         "sealed file modified: share/quillmarn/notice.txt (seal status 4)"},
        {"added", [](const auto& b, const auto&) { write_file(b / "bin/extra", "x"); },
         "file added after sealing: bin/extra (seal status 6)"},
        {"added folder", [](const auto& b, const auto&) { std::filesystem::create_directory(b / "Plugins"); },
         "file added after sealing: Plugins (seal status 6)"},
        {"missing", [](const auto& b, const auto&) { std::filesystem::remove(b / "share/quillmarn/notice.txt"); },
         "sealed file missing: share/quillmarn/notice.txt (seal status 5)"},
        {"link",
         [](const auto& b, const auto&) { std::filesystem::create_symlink("/etc/passwd", b / "bin/link"); },
         "unsealable entry bin/link (seal status 7)"},
        {"extra seal file", [](const auto& b, const auto&) { write_file(b / "seal/more", ""); },
         "file added after sealing: seal/more (seal status 6)"},
        {"no seal", [](const auto& b, const auto&) { std::filesystem::remove_all(b / "seal"); },
         "the bundle is not sealed (seal status 1)"},
        {"signature",
         [](const auto& b, const auto&) { write_file(b / "seal/signature", std::string(64, 'x')); },
         "the seal signature does not verify (seal status 3)"},
        {"short signature", [](const auto& b, const auto&) { write_file(b / "seal/signature", "x"); },
         "the seal signature does not verify (seal status 3)"},
        {"identity swapped",
         [](const auto& b, const auto& s) { write_file(b / "seal/identity", s.public_pem()); },
         "the seal signature does not verify (seal status 3)"},
        {"identity not a key", [](const auto& b, const auto&) { write_file(b / "seal/identity", "key"); },
         "the seal identity is not an Ed25519 public key (seal status 2)"},
    };
    for (const auto& c : cases) {
        const auto bundle = bundle_of_case(c.name);
        c.change(bundle, stranger);
        const auto checked = check_seal(bundle, kReleaseRequirement);
        // Stops before error() is called on a check that unexpectedly passed, and names the case.
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().message(), c.message) << c.name;
        // The version is only read from a bundle whose seal holds.
        EXPECT_FALSE(read_signed_version(bundle)) << c.name;
    }
}

TEST_F(Seal, DesignatedRequirementNamesTheIdentityAndTheIdentifier) {
    const auto installed_bundle = install("5");
    const auto requirement = designated_requirement(installed_bundle);
    ASSERT_TRUE(requirement) << requirement.error().chain();
    EXPECT_EQ(requirement->identifier, "org.halvane.quillmarn");
    // The identity is optional and is dereferenced in the next lines, so it must be present to go
    // on.
    ASSERT_TRUE(requirement->identity);
    EXPECT_EQ(requirement->identity->size(), 64u);
    EXPECT_EQ(requirement->text(), "identifier \"org.halvane.quillmarn\" and identity \"" + *requirement->identity + "\"");
    EXPECT_EQ(kReleaseRequirement.text(), "sealed");

    // A requirement taken from version 5 accepts version 6, because key and identifier match and
    // the version is no part of it.
    EXPECT_TRUE(check_seal(bundle(root() / "same", "6"), *requirement));

    const SealKey stranger;
    // Same identifier but a different key: the seal itself is intact, and only the identity fails
    // the requirement.
    const auto other_key = bundle(root() / "other-key", "6", &stranger);
    EXPECT_EQ(check_seal(other_key, *requirement).error().message(), "sealed by another identity (seal status 9)");

    const auto renamed = bundle(root() / "renamed", "6");
    write_file(renamed / "quillmarn-release", qm_client::testing::release_file("org.example.other", "6"));
    // Rewriting the release file breaks the old seal, so the bundle is sealed again with the same
    // key. Otherwise the check would fail on the modified file instead of reaching the identifier.
    qm_client::testing::seal_bundle(renamed, key_);
    EXPECT_EQ(check_seal(renamed, *requirement).error().message(), "another bundle identifier (seal status 10)");
}

TEST_F(Seal, DesignatedRequirementNeedsASoundInstalledGameWithAnIdentifier) {
    const auto broken = install("5");
    // Changed without resealing, so no requirement can be derived from this bundle.
    write_file(broken / "share/quillmarn/notice.txt", "changed");
    const auto unreadable = designated_requirement(broken);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "read running app designated requirement");

    const auto nameless = bundle(root() / "nameless", "5");
    write_file(nameless / "quillmarn-release", "release=5\n");
    // Sealed again after the identifier is dropped, so the refusal comes from the missing
    // identifier and not from a broken seal.
    qm_client::testing::seal_bundle(nameless, key_);
    EXPECT_EQ(designated_requirement(nameless).error(), Error("running app has no designated requirement"));
}

}  // namespace
}  // namespace qm_client::update::platform
