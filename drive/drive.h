// The drive's whole vocabulary in one include.
#pragma once

#include "drivecapture.h"
#include "drivecommands.h"
#include "drivefacts.h"
#include "driveregisters.h"
#include "drivestatusbits.h"
