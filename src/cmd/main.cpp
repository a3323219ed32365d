#include <cstdio>

int main() {
  std::fputs("korvane is a CLI for industrial fieldbus protocols.\n", stdout);
  return 0;
}
