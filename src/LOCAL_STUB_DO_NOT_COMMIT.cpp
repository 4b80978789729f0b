// Local stand-in until powerdns::Provider lands. NEVER COMMIT.
#include "powerdns/provider.h"
namespace powerdns { schema::Provider Provider() { return {}; } }
