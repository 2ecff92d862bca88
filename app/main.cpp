#include <exception>
#include <iostream>

#include "app/program.hpp"

int main(int argc, char** argv) {
    try {
        return parchway::run_program(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "parchway: " << e.what() << '\n';
        return 2;
    }
}
