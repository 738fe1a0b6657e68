// The gallery's "calendar" page: the period header, the picker modal and a picked range.
#pragma once

class QWidget;

namespace tavri::gallery {

QWidget* makeCalendarPage();

}  // namespace tavri::gallery
