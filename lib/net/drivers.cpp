// The network module families in the module-driver table, in the order
// they are searched.
#include "net/drivers.h"

#include <array>

#include "iom/driver.h"

namespace qor::net {

// The records, each defined in its family's folder.
extern const iom::Driver sdds_driver, udp_driver, borvin_driver, quovin_driver, torvik_driver, enkarfiber_driver,
    kalvan_driver, lorvik_driver, mavrin_driver, norvel_driver, ostvik_driver, pelran_driver, celvar_driver,
    qsfp_driver;

void register_drivers() {
  static constexpr std::array<const iom::Driver*, 14> kNet = {
      &sdds_driver,       &udp_driver,    &borvin_driver, &quovin_driver, &torvik_driver,
      &enkarfiber_driver, &kalvan_driver, &lorvik_driver, &mavrin_driver, &norvel_driver,
      &ostvik_driver,     &pelran_driver, &celvar_driver, &qsfp_driver,
  };
  iom::register_drivers(kNet);
}

} // namespace qor::net
