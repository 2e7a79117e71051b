// The credential store on Linux: the Secret Service through libsecret.
#include <algorithm>
#include <chrono>
#include <string>

#include <libsecret/secret.h>

#include "base/time_left.h"
#include "config/config.h"
#include "platform/credential_store.h"
#include "platform/linux/gref.h"
#include "platform/linux/secret_loop.h"

namespace platform {
namespace {

struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// An item is named by its service and account alone, as a keychain's generic password is: lookups
// ignore the schema name, so an item another program stored under them is found too.
const SecretSchema* schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.tracknest.desktop.Password";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

bool is_unreachable(const GError& error) {
    return g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
           g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

CredentialError classify(const GErrorPtr& error) {
    return is_unreachable(*error) ? CredentialError::Unavailable : CredentialError::Failed;
}

// Reading, writing and deleting may wait on an unlock prompt, which must stay up for the member
// rather than be dismissed when the limit passes.
constexpr auto may_prompt = SecretLoop::AtLimit::Abandon;

class SecretEntry final : public CredentialEntry {
public:
    SecretEntry(std::unique_ptr<SecretLoop> loop, GRef<SecretService> service, std::string service_name,
                std::string account, CredentialLimits limits)
        : m_loop(std::move(loop)),
          m_service(std::move(service)),
          m_service_name(std::move(service_name)),
          m_account(std::move(account)),
          m_limits(limits) {}

    std::expected<std::optional<std::string>, CredentialError> read(std::chrono::milliseconds limit) override {
        const auto attributes = this->attributes();
        const auto call =
            m_loop->run(std::max(limit, std::chrono::milliseconds::zero()), may_prompt, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
                secret_service_lookup(m_service.get(), schema(), attributes.get(), cancel, done, data);
            });
        if (!call) return std::unexpected(CredentialError::TimedOut);
        GError* raw = nullptr;
        SecretValuePtr value(secret_service_lookup_finish(m_service.get(), call.get(), &raw));
        GErrorPtr error(raw);
        if (error) return std::unexpected(classify(error));
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }

    std::expected<void, CredentialError> set(std::string_view password) override {
        const auto attributes = this->attributes();
        const SecretValuePtr value(
            secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
        const std::string label(config::product_name);
        const auto call =
            m_loop->run(m_limits.write, may_prompt, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
                secret_service_store(m_service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), value.get(), cancel, done, data);
            });
        if (!call) return std::unexpected(CredentialError::TimedOut);
        GError* raw = nullptr;
        secret_service_store_finish(m_service.get(), call.get(), &raw);
        GErrorPtr error(raw);
        if (error) return std::unexpected(classify(error));
        return {};
    }

    // libsecret's own clear skips locked items, which would pass a locked keyring off as one
    // without the item; so every matching item is unlocked first, then deleted.
    std::expected<Removal, CredentialError> remove() override {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + m_limits.write;
        const auto left = [&] { return time_left(end); };

        const auto attributes = this->attributes();
        const auto searched =
            m_loop->run(left(), may_prompt, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
                secret_service_search(m_service.get(), schema(), attributes.get(),
                                      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), cancel, done, data);
            });
        if (!searched) return std::unexpected(CredentialError::TimedOut);
        GError* raw = nullptr;
        const ItemList items(secret_service_search_finish(m_service.get(), searched.get(), &raw));
        if (GErrorPtr error(raw); error) return std::unexpected(classify(error));
        if (!items) return Removal::NoSuchItem;

        for (GList* node = items.get(); node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            const auto deleted =
                m_loop->run(left(), may_prompt, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
                    secret_item_delete(item, cancel, done, data);
                });
            if (!deleted) return std::unexpected(CredentialError::TimedOut);
            secret_item_delete_finish(item, deleted.get(), &raw);
            if (GErrorPtr error(raw); error) return std::unexpected(classify(error));
        }
        return Removal::Deleted;
    }

private:
    GHashTablePtr attributes() const {
        return GHashTablePtr(secret_attributes_build(schema(), "service", m_service_name.c_str(), "account",
                                                     m_account.c_str(), nullptr));
    }

    // Declared before the proxy so that it outlives the proxy whose signals it carries.
    std::unique_ptr<SecretLoop> m_loop;
    GRef<SecretService> m_service;
    std::string m_service_name;
    std::string m_account;
    CredentialLimits m_limits;
};

class SecretStore final : public CredentialStore {
public:
    explicit SecretStore(CredentialLimits limits) : m_limits(limits) {}

    std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                          std::string_view account) override {
        // A service proxy of the entry's own rather than libsecret's shared one: nothing is
        // cached across opens, so a provider that starts later is found by the next open.
        auto loop = std::make_unique<SecretLoop>();
        const auto call =
            loop->run(m_limits.open, SecretLoop::AtLimit::Cancel,
                      [](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
                          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancel, done, data);
                      });
        if (!call) return std::unexpected(CredentialError::Unavailable);
        GError* raw = nullptr;
        GRef<SecretService> proxy(secret_service_open_finish(call.get(), &raw));
        GErrorPtr error(raw);
        if (error || !proxy) return std::unexpected(CredentialError::Unavailable);
        // Opening has already asked the bus to start a provider; still no owner means none exists.
        if (!GCharPtr(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy.get()))))
            return std::unexpected(CredentialError::Unavailable);
        return std::make_unique<SecretEntry>(std::move(loop), std::move(proxy), std::string(service),
                                             std::string(account), m_limits);
    }

private:
    CredentialLimits m_limits;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store(CredentialLimits limits) {
    return std::make_unique<SecretStore>(limits);
}

}  // namespace platform
