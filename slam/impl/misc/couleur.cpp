/*
 * Holds the colour switch shared by the process, initially on.
 */
#include "slam/impl/misc/couleur.h"

bool Couleur::color_is_enabled = true;
