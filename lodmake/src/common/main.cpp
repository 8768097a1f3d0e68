#include "driver.h"

int main(int argc, char** argv) {
  return lodmake_main(argc, argv);
}
