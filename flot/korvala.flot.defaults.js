/* Korvala's defaults on top of flot, appended to jquery.flot.js by the build.

   The scope report names every series ("Torque setpoint [A]" ...) and relies on
   the legend being shown without asking for it, as older flot releases did.
   Flot 3 and later hide the legend unless the options say otherwise, so the
   legend plugin's default is turned back on here. The report's plots also get a
   palette that stays readable on white (flot's second colour is a pale blue that
   all but vanishes as a thin line), and a little room left of the y axis, where
   flot would otherwise clip the first character of a wide tick label such as
   "-0.5" or "10000". A page can still pass its own options for all of these. */
(function ($) {
    "use strict";
    if (!$ || !$.plot || !$.plot.plugins)
        return;
    for (var i = 0; i < $.plot.plugins.length; ++i) {
        var plugin = $.plot.plugins[i];
        if (plugin.name === "legend" && plugin.options && plugin.options.legend) {
            plugin.options.legend.show = true;
        }
    }
    $.plot.plugins.push({
        init: function () {},
        options: {
            colors: ["#1f5f99", "#e07b00", "#2e8b3e", "#c0392b", "#7d4f9e", "#8c6d1f", "#17928f"],
            grid: { margin: { left: 10, right: 4, top: 2, bottom: 0 } }
        },
        name: "korvala-defaults",
        version: "1.0"
    });
})(jQuery);
