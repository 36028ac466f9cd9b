// An empty program built like the benchmarked ones: the heap of the C++ runtime alone, the
// baseline that the heap of a run is measured against.
#include <string>

int main(int argc, char**) {
  // Touches the C++ library so that it is loaded and initialised as in the real programs.
  std::string s(static_cast<size_t>(argc), 'x');
  return s.empty() ? 1 : 0;
}
