/* A shared library that loads fine but exports nothing a host looks for. */
int not_a_module_marker(void) { return 1; }
