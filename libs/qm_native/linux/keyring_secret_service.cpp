// The desktop keyring through the Secret Service, with libsecret's
// synchronous calls. Every call is one that cannot prompt: searches and
// clears touch only unlocked items, and a store goes only into an unlocked
// default collection. The session with the service is encrypted, so the
// secret never crosses the bus in the clear.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "qm_native/keyring.hpp"

namespace qm_native::keyring {
namespace {

// Whether a session bus can be reached without starting one: GLib would
// otherwise launch a bus of its own for an X display.
bool session_bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The item's schema: its service name, with the account as the one attribute.
struct Schema {
    SecretSchema schema{};
    GHashTable* attributes = nullptr;

    explicit Schema(const Item& item) {
        schema.name = item.service.c_str();
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(item.account.c_str()));
    }
    ~Schema() { g_hash_table_unref(attributes); }
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;
};

class SecretServiceStore final : public SecretStore {
public:
    ~SecretServiceStore() override {
        if (service_ != nullptr) g_object_unref(service_);
    }

    std::expected<std::optional<std::string>, NoKeyring> lookup(const Item& item) override {
        SecretService* service = connect();
        if (service == nullptr) return std::unexpected(NoKeyring{});
        const Schema s(item);
        GError* error = nullptr;
        GList* items = secret_service_search_sync(service, &s.schema, s.attributes, SECRET_SEARCH_LOAD_SECRETS,
                                                  nullptr, &error);
        if (error != nullptr) {
            g_error_free(error);
            return std::unexpected(NoKeyring{});
        }
        std::optional<std::string> found;
        if (items != nullptr) {
            if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data)); value != nullptr) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                if (bytes != nullptr) found.emplace(bytes, length);
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        return found;
    }

    bool store(const Item& item, std::string_view secret) override {
        SecretService* service = connect();
        if (service == nullptr) return false;
        GError* error = nullptr;
        SecretCollection* collection =
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        if (collection == nullptr) return false;
        bool kept = false;
        if (!secret_collection_get_locked(collection)) {
            const Schema s(item);
            SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            error = nullptr;
            SecretItem* created = secret_item_create_sync(collection, &s.schema, s.attributes, item.label.c_str(), value,
                                                          SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
            secret_value_unref(value);
            if (error != nullptr) g_error_free(error);
            if (created != nullptr) {
                kept = true;
                g_object_unref(created);
            }
        }
        g_object_unref(collection);
        return kept;
    }

    bool clear(const Item& item) override {
        SecretService* service = connect();
        if (service == nullptr) return false;
        const Schema s(item);
        GError* error = nullptr;
        secret_service_clear_sync(service, &s.schema, s.attributes, nullptr, &error);
        if (error != nullptr) {
            g_error_free(error);
            return false;
        }
        return true;
    }

private:
    // A failed connection is tried again at the next call: a keyring may
    // start later in the session.
    SecretService* connect() {
        if (service_ != nullptr) return service_;
        if (!session_bus_named()) return nullptr;
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error != nullptr) {
            g_error_free(error);
            if (service_ != nullptr) g_object_unref(service_);
            service_ = nullptr;
        }
        return service_;
    }

    SecretService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<SecretStore> secret_service() { return std::make_unique<SecretServiceStore>(); }

SecretStore& desktop_keyring() {
    static SecretStore* const store = secret_service().release();  // lives as long as the process
    return *store;
}

}  // namespace qm_native::keyring
