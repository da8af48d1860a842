// Placeholder definitions of the fighting and economy phases of the built-in AI, so that the
// decision links and runs while they are being written: each phase orders nothing.
#include "simple_ai_internal.h"

namespace kestavor {

void ai_phase_retreat(AiContext&) {}
void ai_phase_group_upkeep(AiContext&) {}
void ai_phase_attack_target(AiContext&) {}
void ai_phase_group_orders(AiContext&) {}
void ai_phase_defence(AiContext&) {}
void ai_phase_scout(AiContext&) {}
void ai_phase_item_pickup(AiContext&) {}
void ai_phase_mining(AiContext&) {}
void ai_phase_capture(AiContext&) {}
void ai_phase_star_hunting(AiContext&) {}
void ai_phase_attack_launch(AiContext&) {}
void ai_phase_harass_launch(AiContext&) {}
void ai_phase_idle_units(AiContext&) {}

}  // namespace kestavor
