// tavri_ui/pages/route_tree: the program's route tree, made from the route table: the shell's two
// branches in their frame, the framed pages and the plain ones.
#pragma once

#include <memory>

#include "tavri_ui/navigation/tavri_router.h"

namespace tavri {

// The program's router, at "/splash". The root view makes it once.
std::unique_ptr<TavriRouter> router();
RouterConfiguration routeTree();

}  // namespace tavri
