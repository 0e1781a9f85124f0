/*
 * Defines the process-wide colour switch, which starts enabled.
 */
#include "slam/impl/log/couleur.h"

bool Couleur::color_is_enabled = true;
