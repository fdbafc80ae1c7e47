// The keychain over the Secret Service (libsecret): one item labelled for
// the app, found by its "service" and "account" attributes, so that
// `secret-tool lookup service kiru-app account session-token` sees it too.

#include <libsecret/secret.h>

#include "shell/platform/keychain.h"

namespace kiru::platform {

namespace {

// Shared by write, read and remove, so all three match items on the same two attributes. It is
// static because callers keep only a pointer.
const SecretSchema* schema() {
  // No schema name is matched, so items written by other tools with the same
  // attributes are the same item.
  static const SecretSchema kSchema = {
      "com.kiru.app.Keychain",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of the error and frees it once the message is copied. A null error still gives a
// failure status, with an empty message.
KeychainStatus failure(GError* error) {
  KeychainStatus status{kKeychainFailure, error && error->message ? error->message : ""};
  if (error) g_error_free(error);
  return status;
}

class SecretServiceKeychain final : public Keychain {
 public:
  KeychainStatus write(std::string_view service, std::string_view account, std::string_view bytes) override {
    // libsecret takes C strings, and a string_view need not end in a NUL, hence the copies.
    const std::string s(service), a(account);
    const std::string label = "Kiru (" + s + ", " + a + ")";
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    // An item with the same service and account is replaced, not duplicated. The label is only for
    // display, and the attribute list must end with nullptr.
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", s.c_str(), "account",
                                                              a.c_str(), nullptr);
    // Released before the result is checked, so both outcomes drop our reference.
    secret_value_unref(value);
    if (!stored) return failure(error);
    return {};
  }

  KeychainRead read(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // A null value alone is ambiguous: with an error set the lookup failed, without one nothing
    // matched. The error must therefore be tested first.
    if (error) return {failure(error), {}};
    if (!value) return {{kKeychainItemNotFound, "no such item in the Secret Service"}, {}};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied by length, so NUL bytes inside the secret survive, and before the unref, because data
    // points into value.
    KeychainRead out{{}, std::string(data, length)};
    secret_value_unref(value);
    return out;
  }

  KeychainStatus remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // The call returns FALSE both on failure and when nothing matched; only the error tells them
    // apart.
    if (error) return failure(error);
    if (!removed) return {kKeychainItemNotFound, "no such item in the Secret Service"};
    return {};
  }
};

}  // namespace

std::shared_ptr<Keychain> system_keychain() {
  // Built on the first call and shared by later ones; C++ makes this initialisation safe against
  // concurrent first callers.
  static const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
  return keychain;
}

}  // namespace kiru::platform
