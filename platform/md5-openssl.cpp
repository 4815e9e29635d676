// MD5 through OpenSSL's own MD5 functions. Its EVP interface would first start the library's
// provider machinery and read its configuration file, two milliseconds of every run, as
// long as hashing a few hundred small files; these functions, deprecated in favour of EVP
// but kept in every 3.x release, hash with the same code and need no start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {

struct Md5::State {
  MD5_CTX context;
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::~Md5() = default;

bool Md5::begin() {
  reach(TestPoint::md5);
  return MD5_Init(&state_->context) == 1;
}

bool Md5::update(std::span<const std::byte> data) {
  return MD5_Update(&state_->context, data.data(), data.size()) == 1;
}

bool Md5::finish(Digest& digest) {
  static_assert(sizeof(Digest) == MD5_DIGEST_LENGTH);
  return MD5_Final(digest.data(), &state_->context) == 1;
}

}  // namespace morvane::os
