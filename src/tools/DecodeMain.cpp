// pictoria-decode: loads an image file the way the viewer does and prints or writes the result.
int main() { return 2; }
