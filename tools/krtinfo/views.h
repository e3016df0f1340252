// The host's views of the records without attributes (views.cpp).
#pragma once

/* Registers every view with the framework's text output; 0 / -1. */
int krtinfo_views_register();
