/* Korvala's defaults on top of flot, and the drag events its selection plugin
   needs, appended to jquery.flot.js by the build.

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

/* Drag events for flot's selection plugin.

   The selection plugin (click and drag on a graph to zoom) listens for
   "dragstart", "drag" and "dragend" on the plot's event layer; upstream flot
   gets those from the jquery.event.drag library, which Debian's flot bundle
   does not carry, so without this a drag on a graph selects nothing. Here a
   left-button press on the event layer starts a drag, mouse moves anywhere on
   the page continue it and the release ends it, each passed on as the event
   of that name with the mouse's page position. Where a page does have
   jquery.event.drag, it is left to do the work. */
(function ($) {
    "use strict";
    if (!$ || !$.plot || !$.plot.plugins || ($.event && $.event.special && $.event.special.drag))
        return;

    function dragEvent(type, e) {
        return $.Event(type, { pageX: e.pageX, pageY: e.pageY, which: 1, originalEvent: e.originalEvent });
    }

    function init(plot) {
        var holder = null;

        function onMove(e) {
            holder.trigger(dragEvent("drag", e));
        }

        function onUp(e) {
            $(document).off("mousemove", onMove).off("mouseup", onUp);
            holder.trigger(dragEvent("dragend", e));
        }

        function onDown(e) {
            if (e.which !== 1)
                return;
            holder.trigger(dragEvent("dragstart", e));
            $(document).on("mousemove", onMove).on("mouseup", onUp);
            e.preventDefault();
        }

        plot.hooks.bindEvents.push(function (plot, eventHolder) {
            holder = eventHolder;
            holder.on("mousedown", onDown);
        });

        plot.hooks.shutdown.push(function (plot, eventHolder) {
            eventHolder.off("mousedown", onDown);
            $(document).off("mousemove", onMove).off("mouseup", onUp);
        });
    }

    $.plot.plugins.push({
        init: init,
        options: {},
        name: "korvala-drag",
        version: "1.0"
    });
})(jQuery);
