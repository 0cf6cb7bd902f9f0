/*
 * Stores, reads and deletes passwords through libsecret, each identified by a service and an
 * account attribute. Read, write and remove hold the mutex for the whole call, clear the last
 * error, connect to the Secret Service afresh and leave a message behind when they fail. Locked
 * keyrings are reported as failures, so that no call here asks for an unlock. Small holder types
 * release the GLib objects on every return path.
 */
#include "Platform/Secrets/LibsecretStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace platform {
namespace {

const SecretSchema* passwordSchema() {
    // Matched by attributes only, so items written by secret-tool or another schema name still count.
    static const SecretSchema schema = [] {
        // Zero-initialised so that the attribute after "account" has a null name, which ends the
        // list for libsecret.
        SecretSchema s{};
        s.name = "com.kavel.app.GenericPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Owns the GError a libsecret call may set. message() copies the text, so it stays valid after the
// holder is gone, and falls back to a fixed text when no error was set.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error && error->message ? error->message : "unknown Secret Service error"; }
};

// Owns both the list and one reference to each item in it. An item taken from the list is valid
// only while the list lives; an empty list is a null pointer, which GLib frees without effect.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Drops one reference at the end of the scope. It must hold a reference the caller owns and must
// not be copied, since each copy would release the same reference.
template <typename T>
struct GObjectRef {
    T* object = nullptr;
    ~GObjectRef() {
        if (object) g_object_unref(object);
    }
};

// The lookup table passed to libsecret. It stores bare pointers into the two strings and frees
// neither keys nor values, so the strings must stay unchanged while the table is in use. Copying
// is disabled because a copied table would still point into the first object's strings.
struct Attributes {
    GHashTable* table;
    std::string service;
    std::string account;
    Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Every matching item, locked ones included, without unlocking anything.
bool searchItems(SecretService* service, const Attributes& attributes, ItemList& out, std::string& error) {
    ErrorHolder e;
    out.items =
        secret_service_search_sync(service, passwordSchema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &e.error);
    // The error decides, not the list: a null list without an error means that nothing matched.
    if (e.error) {
        error = e.message();
        return false;
    }
    return true;
}

// Returns a reference the caller must release, or null with the reason in `error`. Opening the
// session here prepares the transfer of secrets for the calls that follow.
SecretService* connect(std::string& error) {
    ErrorHolder e;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    if (!service) error = "Secret Service unavailable: " + e.message();
    return service;
}

}  // namespace

// Tells "absent" (the search worked and found nothing) from "unavailable" (the answer could not be
// obtained), so a caller need not mistake a locked keyring for a missing password. When several
// items match, only the first is read.
SecretReadResult LibsecretStore::read(std::string_view serviceName, std::string_view account) {
    std::lock_guard lock(mutex_);
    lastError_.clear();
    SecretReadResult result;
    GObjectRef<SecretService> service{connect(lastError_)};
    if (!service.object) return {SecretReadStatus::unavailable, "", lastError_};
    Attributes attributes(serviceName, account);
    ItemList list;
    if (!searchItems(service.object, attributes, list, lastError_))
        return {SecretReadStatus::unavailable, "", lastError_};
    if (!list.items) return {SecretReadStatus::absent, "", ""};
    auto* item = static_cast<SecretItem*>(list.items->data);
    if (secret_item_get_locked(item)) {
        lastError_ = "the keyring holding the item is locked";
        return {SecretReadStatus::unavailable, "", lastError_};
    }
    ErrorHolder e;
    // The search did not request the secrets, so this one is loaded before it can be fetched.
    if (!secret_item_load_secret_sync(item, nullptr, &e.error)) {
        lastError_ = e.message();
        return {SecretReadStatus::unavailable, "", lastError_};
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        lastError_ = "the item's secret could not be read";
        return {SecretReadStatus::unavailable, "", lastError_};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    result.status = SecretReadStatus::found;
    // The bytes belong to `value`, so they are copied before the unref. The explicit length keeps
    // any zero bytes in the secret.
    result.value.assign(bytes, length);
    secret_value_unref(value);
    return result;
}

bool LibsecretStore::write(std::string_view serviceName, std::string_view account, std::string_view value) {
    std::lock_guard lock(mutex_);
    lastError_.clear();
    GObjectRef<SecretService> service{connect(lastError_)};
    if (!service.object) return false;
    // A locked default collection would make the service ask the user to unlock it; refuse instead.
    ErrorHolder collectionError;
    GObjectRef<SecretCollection> collection{secret_collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &collectionError.error)};
    if (collectionError.error) {
        lastError_ = collectionError.message();
        return false;
    }
    // A null collection without an error means no default collection is assigned; the store call
    // below then decides the outcome.
    if (collection.object && secret_collection_get_locked(collection.object)) {
        lastError_ = "the default keyring is locked";
        return false;
    }
    Attributes attributes(serviceName, account);
    const std::string label = std::string(serviceName) + " " + std::string(account);
    // The length is passed explicitly because a string_view need not end in a zero byte.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    ErrorHolder e;
    // CreateItem with "replace": the existing item with these attributes gets the new secret.
    const gboolean stored =
        secret_service_store_sync(service.object, passwordSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret, nullptr, &e.error);
    secret_value_unref(secret);
    if (!stored) {
        lastError_ = e.message();
        return false;
    }
    return true;
}

// Deletes every matching item, not just the first. No match counts as success, so removing twice
// is harmless. The loop stops at the first locked or failing item, and items deleted before it
// stay deleted.
bool LibsecretStore::remove(std::string_view serviceName, std::string_view account) {
    std::lock_guard lock(mutex_);
    lastError_.clear();
    GObjectRef<SecretService> service{connect(lastError_)};
    if (!service.object) return false;
    Attributes attributes(serviceName, account);
    ItemList list;
    if (!searchItems(service.object, attributes, list, lastError_)) return false;
    for (GList* node = list.items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            lastError_ = "the keyring holding the item is locked";
            return false;
        }
        ErrorHolder e;
        if (!secret_item_delete_sync(item, nullptr, &e.error)) {
            lastError_ = e.message();
            return false;
        }
    }
    return true;
}

// Returns a copy taken under the lock. It describes the latest operation on this store by any
// thread and is empty after a success or an "absent" read.
std::string LibsecretStore::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace platform
