// The backend server: everything it needs comes from the environment and the database.
#include "app/system.hpp"

int main() { return tessaro::main_entry(tessaro::app::system()); }
