// Keys the fitted module's family answers: the side's record in the
// module-driver table and its key operations.
#include "card/keys/keycall.h"
#include "iom/driver.h"

namespace qor::card::keys {
namespace {

iom::KeyArgs argsOf(const KeyCall& c, int key) {
  iom::KeyArgs k;
  k.p = c.p;
  k.dmac = c.dmac;
  k.port = c.port();
  k.side = c.side();
  k.key = key;
  k.blk = c.blk;
  k.data = c.data;
  k.bytes = c.bytes;
  return k;
}

} // namespace

bool moduleSet(const KeyCall& c, int key, int* result, void* data, int bytes) {
  const iom::Driver* d = iom::site_driver(c.p, c.side());
  if (d == nullptr || d->set_key == nullptr) return false;
  iom::KeyArgs k = argsOf(c, key);
  if (data != nullptr) {
    k.data = data;
    k.bytes = bytes;
  }
  if (!d->set_key(k)) return false;
  if (result != nullptr) *result = k.result;
  return true;
}

bool moduleGet(const KeyCall& c, int key) {
  const iom::Driver* d = iom::site_driver(c.p, c.side());
  return d != nullptr && d->get_key != nullptr && d->get_key(argsOf(c, key));
}

} // namespace qor::card::keys
