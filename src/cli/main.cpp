#include <cstdio>

int main() {
  std::puts("vantrel-cli: scans are not wired in yet.");
  return 0;
}
