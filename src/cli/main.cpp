#include <cstdio>

int main() {
  std::puts("schemora " SCHEMORA_VERSION);
  return 0;
}
