// MD5 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/platform.h"

namespace morvane::os {

// The algorithm is fetched once: an implicit fetch at every EVP_DigestInit_ex costs more
// than hashing a small file.
struct Md5::State {
  EVP_MD* algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::~Md5() = default;

bool Md5::begin() {
  reach(TestPoint::md5);
  return state_->algorithm != nullptr && state_->context != nullptr &&
         EVP_DigestInit_ex2(state_->context, state_->algorithm, nullptr) == 1;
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
