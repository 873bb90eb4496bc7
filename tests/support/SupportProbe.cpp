// A program the kit's own tests run. Its arguments are commands done in
// order: "out TEXT", "err TEXT", "env NAME", "cwd", "read PATH",
// "sleep SECONDS", "exit CODE", and "echo" (each line of standard input
// written back to standard output, until its end).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "cwd") {
      std::printf("%s\n", std::filesystem::current_path().generic_string().c_str());
      continue;
    }
    if (word == "echo") {
      for (std::string line; std::getline(std::cin, line);) std::cout << line << std::endl;
      continue;
    }
    if (++i == argc) return 2;
    const char* value = argv[i];
    if (word == "out") std::printf("%s\n", value);
    if (word == "err") std::fprintf(stderr, "%s\n", value);
    if (word == "env") {
      const char* set = std::getenv(value);
      std::printf("%s=%s\n", value, set ? set : "(unset)");
    }
    if (word == "read") std::printf("%s\n", std::ifstream(value) ? "readable" : "denied");
    if (word == "sleep") std::this_thread::sleep_for(std::chrono::seconds(std::atoi(value)));
    if (word == "exit") return std::atoi(value);
    std::fflush(stdout);
  }
  return 0;
}
