#include <cstdio>

int main() {
  std::printf("kestavor demo\n");
  return 0;
}
