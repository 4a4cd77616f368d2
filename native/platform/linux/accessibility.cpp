/*
 * Answers no to each trust question, whether or not a prompt is wanted.
 */
#include "platform/linux/accessibility.h"

namespace linux_platform {

bool NoAccessibility::trusted(bool) { return false; }

}  // namespace linux_platform
