// MD5 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/platform.h"

namespace morvane::os {

struct Md5::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::~Md5() = default;

bool Md5::begin() {
  return state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr) == 1;
}

bool Md5::update(std::span<const std::byte> data) {
  return EVP_DigestUpdate(state_->context, data.data(), data.size()) == 1;
}

bool Md5::finish(Digest& digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 &&
         length == digest.size();
}

}  // namespace morvane::os
