/*
 * Each turn is recorded with the pacing before acting: a Draw turn runs the whole frame, an Update
 * turn only drains the controller's updates.
 */
#include "app/frame_loop.h"

#include "app/app.h"

namespace orbivane {

FramePacing::Turn take_turn(FramePacing& pacing, FramePacing::Time now, App& app,
                            const std::function<void()>& draw) {
  const FramePacing::Turn turn = pacing.turn(now);
  pacing.started(turn, now);
  if (turn == FramePacing::Turn::Draw) draw();
  if (turn == FramePacing::Turn::Update) app.control().take_updates();
  return turn;
}

}  // namespace orbivane
