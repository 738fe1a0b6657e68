// tavri_ui/navigation/router_functions: the small navigation functions the app bar, the frames and
// the page builders call. Each one does nothing (or answers false, none or home) when no router
// is reachable from the given widget.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavri_database/stored_records.h"
#include "tavri_ui/navigation/route_state.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/navigation/tavri_router.h"

class QWidget;

namespace tavri {

void pushRoute(QWidget* context, Routes route,
               std::shared_ptr<const TavriMeasurementEntity> measurement = {});
bool defaultCanPop(QWidget* context);
void defaultOnBack(QWidget* context);
void onBackHome(QWidget* context);
void defaultOnMenu(QWidget* context);
void defaultOnClose(QWidget* context);
// The route of the router's base location (the last go, pages pushed over it not counted).
Routes getNavigationEntryPoint(QWidget* context);
// The stored measurement the top page carries.
std::optional<TavriMeasurementEntity> defaultGetCurrentMeasurement(QWidget* context);
// The top page's breadcrumb: each piece of its path pattern as a route's label or title.
std::optional<std::vector<std::string>> defaultGetBreadcrumbSegments(QWidget* context);

// The location's query parameters, a missing "immediate_measurement" taken from
// TAVRI_IMMEDIATE_MEASUREMENT and a missing "autoMeasure" from TAVRI_AUTO_MEASURE ("false"
// when unset).
QueryParameters updateQueryParamsWithEnvironment(const QueryParameters& queryParameters);

struct HomePageFlags {
    bool immediateMeasurement = false;
    bool autoMeasure = false;
    bool operator==(const HomePageFlags&) const = default;
};
// From the location's query parameters completed by the environment; only the exact text
// "true" sets a flag.
HomePageFlags homePageFlags(const QueryParameters& queryParameters);

}  // namespace tavri
