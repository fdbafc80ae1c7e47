#pragma once
// The account's command rows as one group for the command table: the session
// token, the session checks, sign-in, sign-out and the usage figures.

#include <tuple>

#include "account/auth/session.h"
#include "account/auth/sign_in_commands.h"
#include "account/auth/sign_out.h"
#include "account/auth/token_commands.h"
#include "account/usage/usage_commands.h"

namespace kiru::account {

constexpr auto account_commands() {
  return std::tuple_cat(auth::auth_token_commands(), auth::session_commands(), auth::sign_in_commands(),
                        auth::sign_out_commands(), usage::usage_commands());
}

}  // namespace kiru::account
