#include "control/sim/cl/KitServices.h"

namespace control::sim {

namespace {
KitServices gServices;
}

const KitServices& CurrentKitServices() { return gServices; }
void SetKitServices(const KitServices& services) { gServices = services; }

}  // namespace control::sim
