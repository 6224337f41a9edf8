#include "spooler/render/render_state.h"

namespace spooler {

RenderState render;

}  // namespace spooler
