// Shared test helpers live in this folder; this file keeps the support library non-empty.
namespace TestSupport {
int linked() { return 1; }
}
