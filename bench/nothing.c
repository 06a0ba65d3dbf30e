// The floor of start-up: a static program that does nothing, so that what termflag's start-up
// costs beyond it is its own, whatever the machine's /bin/true costs.
int main(void) {
  return 0;
}
