#include "plugin/serve.h"
#include "powerdns/provider.h"

int main() { return plugin::Serve(powerdns::Provider); }
