/*
 * Builds signed game folders and zip archives on disk for tests. make_bundle writes a folder's
 * files and then has seal_bundle list them, sign that list and store the list, signature and
 * public key inside the folder. zip_entries_of turns such a folder into a list of entries, which a
 * test can alter before write_zip stores it. A failed step throws through require, so a test does
 * not go on with a half-made fixture.
 */
#include "qm_client/testing/release.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "qm_client/update/platform.hpp"
#include "qm_client/update/seal.hpp"

namespace qm_client::testing {
namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    require(static_cast<bool>(in), "cannot read a fixture file");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file that is already there; binary mode keeps the bytes exactly as given, which
// signed content depends on.
void write_all(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out), "cannot write a fixture file");
}

}  // namespace

struct SealKey::Key {
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_free accepts null, so a Key whose generation failed can still be destroyed.
    ~Key() { EVP_PKEY_free(key); }
};

// key_ is built before the body runs, so it is released even when the body throws.
SealKey::SealKey() : key_(std::make_unique<Key>()) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    require(context != nullptr && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key_->key) == 1,
            "cannot make an Ed25519 key");
    EVP_PKEY_CTX_free(context);
}

// Defaulted here because unique_ptr can delete a Key only where its type is complete. A SealKey
// that was moved from holds no Key: assign to it or destroy it, but do not sign with it.
SealKey::~SealKey() = default;
SealKey::SealKey(SealKey&&) noexcept = default;
SealKey& SealKey::operator=(SealKey&&) noexcept = default;

std::string SealKey::public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    require(bio != nullptr && PEM_write_bio_PUBKEY(bio, key_->key) == 1, "cannot write the public key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

std::string SealKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 raw bytes, not text. `length` goes in as the room available and
    // comes back as the size written.
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest argument is null because Ed25519 hashes internally; it signs the whole message in
    // one call, not in pieces.
    require(context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->key) == 1 &&
                EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1,
            "cannot sign");
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

std::string release_file(std::string_view identifier, std::string_view version) {
    return "identifier=" + std::string(identifier) + "\nrelease=" + std::string(version) + "\n";
}

// The seal describes the folder at this moment. A test that changes a listed file afterwards gets
// a folder that no longer matches its seal, unless it calls this again.
void seal_bundle(const std::filesystem::path& bundle, const SealKey& key) {
    const auto manifest = update::platform::bundle_manifest(bundle);
    require(manifest.has_value(), "cannot list the bundle to seal");
    const std::filesystem::path seal = bundle / update::platform::kSealFolder;
    // Clears an earlier seal whole, so no file of it survives beside the new ones.
    std::filesystem::remove_all(seal);
    std::filesystem::create_directories(seal);
    write_all(seal / "identity", key.public_pem());
    write_all(seal / "manifest", *manifest);
    // Signs the same bytes that were just written as the manifest; a separately built list could
    // differ and break the signature.
    write_all(seal / "signature", key.sign(*manifest));
}

std::filesystem::path make_bundle(const std::filesystem::path& folder, const BundleRecipe& recipe, const SealKey& key) {
    const std::filesystem::path bundle = folder / recipe.name;
    std::filesystem::create_directories(bundle / update::platform::kProgramFolder);
    std::filesystem::create_directories(bundle / "share/quillmarn");
    write_all(bundle / update::platform::kReleaseFile, release_file(recipe.identifier, recipe.version));
    write_all(bundle / "share/quillmarn/notice.txt", "release " + recipe.version + "\n");
    const std::filesystem::path executable = bundle / update::platform::kProgramFolder / recipe.executable_name;
    write_all(executable, read_all(recipe.program));
    // Sets the mode exactly, whatever the umask left on the newly written file.
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
    // Sealing comes last, so that the manifest is taken from the finished folder.
    seal_bundle(bundle, key);
    return bundle;
}

// `prefix` replaces the folder's own name: with prefix "game", a file bin/run below `folder`
// becomes "game/bin/run", after "game/" and "game/bin/". The top entry gets mode 0755 whatever the
// folder's real mode is.
std::vector<ZipEntry> zip_entries_of(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<ZipEntry> out;
    out.push_back({prefix + "/", "", S_IFDIR | 0755});
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the archive repeatable and puts each
    // folder ahead of its contents.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = prefix + "/" + path.lexically_relative(folder).native();
        struct stat info {};
        require(::lstat(path.c_str(), &info) == 0, "cannot stat a fixture file");
        if (S_ISDIR(info.st_mode)) {
            out.push_back({name + "/", "", static_cast<std::uint32_t>(info.st_mode)});
        } else {
            out.push_back({name, read_all(path), static_cast<std::uint32_t>(info.st_mode)});
        }
    }
    return out;
}

// Names and modes go in as the caller gives them. libzip refuses a name that is already in the
// archive, so a duplicate entry throws. An existing archive at this path is replaced.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    require(zip != nullptr, "cannot create a zip fixture");
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The data stays the caller's; it outlives zip_close below.
            zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
            require(source != nullptr, "cannot make a zip source");
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // A successful add hands the source over to the archive; after a failed one it is
            // still ours to free.
            if (index < 0) zip_source_free(source);
        }
        require(index >= 0, "cannot add a zip entry");
        const auto at = static_cast<zip_uint64_t>(index);
        if (entry.unix_mode) {
            // Unix modes sit in the upper 16 bits of the attributes: 0100755 is 0x81ED and is
            // stored as 0x81ED0000.
            require(zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16) == 0,
                    "cannot set zip attributes");
        } else {
            // Set explicitly, because libzip otherwise marks an entry as made on Unix and gives it
            // a default mode.
            require(zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_DOS, 0) == 0, "cannot set zip attributes");
        }
        if (entry.encrypted) {
            require(zip_file_set_encryption(zip, at, ZIP_EM_AES_256, "password") == 0, "cannot encrypt a zip entry");
        }
    }
    // libzip reads the entry data and writes the archive only here, so write errors surface at
    // this call.
    require(zip_close(zip) == 0, "cannot write a zip fixture");
}

}  // namespace qm_client::testing
