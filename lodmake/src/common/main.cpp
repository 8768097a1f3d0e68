/*
 * Restricts the library search before lodmake_main runs and supplies the exit code.
 */
#include "common/driver/driver.h"
#include "kel/discrete.h"

int main(int argc, char** argv) {
  kel::restrict_library_search();
  return lodmake::lodmake_main(argc, argv);
}
