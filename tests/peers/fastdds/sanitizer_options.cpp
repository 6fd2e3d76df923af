// Options of the sanitized test build for the Fast DDS peers. Fast DDS 2.9 deletes its
// statistics reader through a base-class pointer of another size (AddressSanitizer's
// new-delete-type-mismatch, inside libfastrtps at participant teardown); that check is off for
// these two programs only. AddressSanitizer reads this function at start; elsewhere it is unused.
extern "C" const char *__asan_default_options() { return "new_delete_type_mismatch=0"; }
