/*
 * Holds the one shared service table; registering replaces it whole, null steps included.
 */
#include "control/sim/cl/KitServices.h"

namespace control::sim {

KitServices KitRegisteredServices;

void SetKitServices(const KitServices& services) { KitRegisteredServices = services; }

}  // namespace control::sim
