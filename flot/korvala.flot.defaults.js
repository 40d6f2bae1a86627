/* Korvala's defaults on top of flot, appended to jquery.flot.js by the build.

   The scope report names every series ("Torque setpoint [A]" ...) and relies on
   the legend being shown without asking for it, as older flot releases did.
   Flot 3 and later hide the legend unless the options say otherwise, so the
   legend plugin's default is turned back on here. A page can still pass its own
   legend options. */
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
})(jQuery);
