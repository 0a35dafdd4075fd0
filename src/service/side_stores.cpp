#include "service/side_stores.h"

namespace tolv::service {

base::Seam<SideStores>& SideStoreSeam() {
  // Never destroyed: moves on other threads may still call it while the process exits.
  static auto* seam = new base::Seam<SideStores>(SideStores{});
  return *seam;
}

}  // namespace tolv::service
