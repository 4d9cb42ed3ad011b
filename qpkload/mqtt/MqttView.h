// The broker as a front end of the station (qpkload/ViewFanOut.h): each
// line's state, retained, from the station's events on the main thread;
// loading's percent at most once a second a line.
#pragma once

#include "qpkload/StationView.h"

class CMqttLink;

std::unique_ptr<IStationView> MakeMqttView(CMqttLink& link);
