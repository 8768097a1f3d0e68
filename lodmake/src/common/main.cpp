#include "common/driver/driver.h"

int main(int argc, char** argv) {
  return lodmake::lodmake_main(argc, argv);
}
